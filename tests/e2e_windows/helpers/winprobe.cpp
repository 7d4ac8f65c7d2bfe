// Looks at the Windows side of a running test for the end-to-end tests, one
// JSON object per line on standard output:
//
//   winprobe windows          every top-level window: handle, process, class,
//                             title, visibility, state, owner, styles, bounds
//   winprobe processes        every entry of the process list
//   winprobe mci FILE [SEEK]  the backend's sequencer device on FILE: open,
//                             lengths, and the positions after a seek and a play
//   winprobe codepage         the ANSI code page of 8-bit programs
//   winprobe screen           the screen's size as programs see it
//   winprobe shortpath FILE   the short (8.3) form of FILE's path
//   winprobe resources FILE   the program FILE's resources: the sizes of its
//                             first icon, its version strings, its manifest
//   winprobe console EXE ARG  runs EXE ARG without standard handles in a new
//                             console of winprobe's own, as a console's
//                             shell starts a windowed program; then the
//                             console's text lines and EXE's exit code
//   winprobe detached EXE ARG runs EXE ARG without standard handles and
//                             without a console to attach to; its exit code
//   winprobe hold FILE MS     holds FILE open for reading, letting others read
//                             and write it, for MS milliseconds; says "held" on
//                             standard error once it has it
//   winprobe attributes FILE [HEX] the file's attributes; with HEX, sets them
//   winprobe sysmenu HWND     opens the window's system menu, as its keyboard
//                             shortcut does (posted, so the window's own thread
//                             runs the menu's loop)
//   winprobe menu HWND        whether the window's thread is in a menu's loop
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/windows/parts.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

#include <shellapi.h>

namespace {

// JSON text of a wide string: what is not printable ASCII as \uXXXX of its
// UTF-16 units, so that any name comes through whole.
std::string QuotedWide(const wchar_t* text) {
    std::string out = "\"";
    for (; *text != L'\0'; ++text) {
        const unsigned unit = static_cast<unsigned>(*text);
        if (unit == '"' || unit == '\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit < 32 || unit > 126) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unit);
            out += escape;
        } else {
            out += static_cast<char>(unit);
        }
    }
    return out + "\"";
}

unsigned long long Handle(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

BOOL CALLBACK PrintWindow(HWND window, LPARAM) {
    wchar_t title[512] = {};
    wchar_t windowClass[256] = {};
    GetWindowTextW(window, title, 512);
    GetClassNameW(window, windowClass, 256);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    RECT bounds{};
    GetWindowRect(window, &bounds);
    std::printf(
        "{\"hwnd\": %llu, \"pid\": %lu, \"class\": %s, \"title\": %s, \"visible\": %s, \"iconic\": %s, "
        "\"owner\": %llu, \"style\": %lu, \"exstyle\": %lu, \"left\": %ld, \"top\": %ld, \"right\": %ld, "
        "\"bottom\": %ld}\n",
        Handle(window), process, QuotedWide(windowClass).c_str(), QuotedWide(title).c_str(),
        IsWindowVisible(window) ? "true" : "false", IsIconic(window) ? "true" : "false",
        Handle(GetWindow(window, GW_OWNER)), static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE)),
        static_cast<unsigned long>(GetWindowLongA(window, GWL_EXSTYLE)), bounds.left, bounds.top, bounds.right,
        bounds.bottom);
    return TRUE;
}

int Processes() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        std::printf("{\"pid\": %lu, \"exe\": %s}\n", entry.th32ProcessID, QuotedWide(entry.szExeFile).c_str());
    }
    CloseHandle(snapshot);
    return 0;
}

int Sequencer(const char* file, long seek) {
    auto device = platform::windows_backend::NewMciSequencer();
    std::string error;
    if (!device->Open(file, error)) {
        std::printf("{\"open\": false, \"error\": %s}\n",
                    QuotedWide(platform::windows_backend::Wide(error).c_str()).c_str());
        return 0;
    }
    const long length = device->Length();
    const long track = device->TrackLength(1);
    device->Seek(static_cast<std::int32_t>(seek));
    const long sought = device->Position();
    device->Play();
    Sleep(300);
    const long played = device->Position();
    device->Close();
    std::printf("{\"open\": true, \"length\": %ld, \"track1\": %ld, \"after_seek\": %ld, \"after_play\": %ld}\n",
                length, track, sought, played);
    return 0;
}

// A path of the command line as the system gave it, beyond the code page too.
std::wstring WideArgument(int index) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring word = words != nullptr && index < count ? words[index] : L"";
    LocalFree(words);
    return word;
}

int ShortPath(const std::wstring& file) {
    wchar_t path[32768];
    const DWORD length = GetShortPathNameW(file.c_str(), path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0]) return 1;
    return std::printf("{\"short\": %s}\n", QuotedWide(path).c_str()) > 0 ? 0 : 1;
}

#pragma pack(push, 2)
struct IconDirectoryEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct IconDirectory {
    WORD reserved, type, count;
    IconDirectoryEntry entries[1];
};
#pragma pack(pop)

std::string VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
        return "null";
    }
    return QuotedWide(value);
}

int Resources(const std::wstring& file) {
    const HMODULE module =
        LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return 1;
    std::string sizes;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14))) {
        const auto* directory = static_cast<const IconDirectory*>(LockResource(LoadResource(module, found)));
        for (WORD i = 0; directory != nullptr && i < directory->count; ++i) {
            const int width = directory->entries[i].width == 0 ? 256 : directory->entries[i].width;
            sizes += (sizes.empty() ? "" : ", ") + std::to_string(width);
        }
    }
    std::wstring manifest;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        if (bytes != nullptr)
            manifest = platform::windows_backend::Wide(std::string(bytes, SizeofResource(module, found)));
    }
    FreeLibrary(module);
    DWORD ignored = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(file.c_str(), &ignored));
    const bool version =
        !info.empty() && GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data());
    std::printf(
        "{\"icon_sizes\": [%s], \"manifest\": %s, \"file_version\": %s, \"product_version\": %s, "
        "\"product_name\": %s, \"original_filename\": %s}\n",
        sizes.c_str(), QuotedWide(manifest.c_str()).c_str(),
        version ? VersionString(info, L"FileVersion").c_str() : "null",
        version ? VersionString(info, L"ProductVersion").c_str() : "null",
        version ? VersionString(info, L"ProductName").c_str() : "null",
        version ? VersionString(info, L"OriginalFilename").c_str() : "null");
    return 0;
}

// Runs `exe` with `argument`, no standard handles given; its exit code, or
// -1 when it could not be started or did not end within 60 s.
long Spawn(const std::wstring& exe, const std::wstring& argument, DWORD flags) {
    std::wstring line = L"\"" + exe + L"\" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

int InConsole(const std::wstring& exe, const std::wstring& argument) {
    // This program's own output goes on to its standard output, which stays
    // as it was given; the console is a new one, apart from it.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (!AllocConsole()) return 1;
    const long code = Spawn(exe, argument, 0);
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) return 1;
    std::string lines;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()), COORD{0, row}, &read);
        text.resize(read);
        while (!text.empty() && text.back() == L' ') text.pop_back();
        lines += (lines.empty() ? "" : ", ") + QuotedWide(text.c_str());
    }
    CloseHandle(screen);
    const std::string json = "{\"exit\": " + std::to_string(code) + ", \"lines\": [" + lines + "]}\n";
    DWORD written = 0;
    return WriteFile(output, json.data(), static_cast<DWORD>(json.size()), &written, nullptr) ? 0 : 1;
}

int Hold(const std::wstring& file, DWORD ms) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open (error %lu)\n", GetLastError());
        return 1;
    }
    std::fprintf(stderr, "held\n");
    std::fflush(stderr);
    Sleep(ms);
    CloseHandle(handle);
    return 0;
}

HWND WindowArgument(const char* text) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(text, nullptr, 10)));
}

int MenuState(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (thread == 0 || !GetGUIThreadInfo(thread, &info)) return 1;
    std::printf("{\"in_menu\": %s, \"system_menu\": %s, \"popup\": %s, \"menu_owner\": %llu}\n",
                (info.flags & GUI_INMENUMODE) != 0 ? "true" : "false",
                (info.flags & GUI_SYSTEMMENUMODE) != 0 ? "true" : "false",
                (info.flags & GUI_POPUPMENUMODE) != 0 ? "true" : "false", Handle(info.hwndMenuOwner));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "windows") return EnumWindows(PrintWindow, 0) ? 0 : 1;
    if (what == "processes") return Processes();
    if (what == "mci" && argc > 2) return Sequencer(argv[2], argc > 3 ? std::atol(argv[3]) : 0);
    if (what == "codepage") return std::printf("{\"acp\": %u}\n", GetACP()) > 0 ? 0 : 1;
    if (what == "screen") {
        return std::printf("{\"width\": %d, \"height\": %d}\n", GetSystemMetrics(SM_CXSCREEN),
                           GetSystemMetrics(SM_CYSCREEN)) > 0
                   ? 0
                   : 1;
    }
    if (what == "console" && argc > 3) return InConsole(WideArgument(2), WideArgument(3));
    if (what == "detached" && argc > 3) {
        return std::printf("{\"exit\": %ld}\n", Spawn(WideArgument(2), WideArgument(3), DETACHED_PROCESS)) > 0 ? 0 : 1;
    }
    if (what == "resources" && argc > 2) return Resources(WideArgument(2));
    if (what == "shortpath" && argc > 2) return ShortPath(WideArgument(2));
    if (what == "hold" && argc > 3) return Hold(WideArgument(2), static_cast<DWORD>(std::atol(argv[3])));
    if (what == "attributes" && argc > 3) {
        return SetFileAttributesW(WideArgument(2).c_str(), std::strtoul(argv[3], nullptr, 16)) ? 0 : 1;
    }
    if (what == "attributes" && argc > 2) {
        return std::printf("{\"attributes\": %lu}\n", GetFileAttributesW(WideArgument(2).c_str())) > 0 ? 0 : 1;
    }
    if (what == "sysmenu" && argc > 2) {
        return PostMessageW(WindowArgument(argv[2]), WM_SYSCOMMAND, SC_KEYMENU, ' ') ? 0 : 1;
    }
    if (what == "menu" && argc > 2) return MenuState(WindowArgument(argv[2]));
    std::fprintf(
        stderr,
        "usage: winprobe windows | processes | mci FILE [SEEK] | codepage | screen | shortpath FILE | resources FILE | "
        "console EXE ARG | detached EXE ARG | "
        "hold FILE MS | "
        "attributes FILE [HEX] | sysmenu HWND | menu HWND\n");
    return 2;
}
