// kelvorix-wine.exe: the music companion of a Windows game run under Wine,
// in the place of the game's kelvorix.exe. It runs the Linux program with the
// same arguments and working folder, waits until it has ended and exits with
// its exit code, so that a game that waits for its companion (for a save
// file, say) finds the companion's work done.
//
// Wine hands a Windows program neither a handle of a Linux process it starts
// nor working pipes to it, so the wait goes through a status file: the
// launcher makes it and names it to the Linux program in the environment
// (KELVORIX_STATUS_FILE, as a Linux path); the program locks it from its
// start, writes "running", and at its end "exit CODE". Wine's LockFileEx
// waits on that lock; the lock ends with the process, so a program that
// crashes cannot leave the launcher waiting.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const wchar_t* kTitle = L"Kelvorix";
// How long the Linux program may take to lock the status file.
constexpr DWORD kStartBoundMs = 30000;

using UnixNameOf = char*(CDECL*)(LPCWSTR);
using DosNameOf = WCHAR*(CDECL*)(LPCSTR);

// A function that Wine's kernel32 has and Windows' has not; null outside Wine.
template <typename Function>
Function WineCall(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// The Linux path of a Windows path; empty outside Wine.
std::string UnixPath(const std::wstring& path) {
    const auto call = WineCall<UnixNameOf>("wine_get_unix_file_name");
    if (call == nullptr) return {};
    char* name = call(path.c_str());
    if (name == nullptr) return {};
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// The Windows path of a Linux path; empty outside Wine.
std::wstring DosPath(const std::string& path) {
    const auto call = WineCall<DosNameOf>("wine_get_dos_file_name");
    if (call == nullptr) return {};
    WCHAR* name = call(path.c_str());
    if (name == nullptr) return {};
    std::wstring result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The Linux PATH this process was started with. Wine gives its programs a
// Windows PATH in its place, but the process's first environment, as Linux
// keeps it, still holds the Linux one.
std::string LinuxSearchPath() {
    const std::wstring environment = DosPath("/proc/self/environ");
    HANDLE file = environment.empty() ? INVALID_HANDLE_VALUE
                                      : CreateFileW(environment.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, 0, nullptr);
    std::string text;
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        while (text.size() < (1u << 20) && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            text.append(buffer, got);
        }
        CloseHandle(file);
    }
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, 5, "PATH=") == 0) return text.substr(start + 5, end - start - 5);
        start = end + 1;
    }
    return "/usr/local/bin:/usr/bin:/bin";
}

// The Linux program: "kelvorix" beside this one, else the first on the
// Linux PATH, else /usr/bin/kelvorix.
std::wstring FindLinuxProgram() {
    const std::wstring beside = OwnFolder() + L"kelvorix";
    if (IsFile(beside)) return beside;
    const std::string unixPath = LinuxSearchPath();
    std::size_t start = 0;
    while (start <= unixPath.size()) {
        std::size_t colon = unixPath.find(':', start);
        if (colon == std::string::npos) colon = unixPath.size();
        const std::string folder = unixPath.substr(start, colon - start);
        start = colon + 1;
        if (folder.empty() || folder.front() != '/') continue;
        const std::wstring candidate = DosPath(folder + "/kelvorix");
        if (!candidate.empty() && IsFile(candidate)) return candidate;
    }
    const std::wstring usual = DosPath("/usr/bin/kelvorix");
    return !usual.empty() && IsFile(usual) ? usual : std::wstring();
}

// The arguments of this program's command line, as they were written.
std::wstring ArgumentsAsWritten() {
    const wchar_t* line = GetCommandLineW();
    // The program name ends at the next blank, or within quotes at the closing one.
    bool quoted = false;
    while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

int Fail(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return 1;
}

std::string ReadAll(HANDLE file) {
    std::string text;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return text;
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring program = FindLinuxProgram();
    if (program.empty()) {
        return Fail(
            L"The Linux program kelvorix was not found: put it beside this program, or install it "
            L"(/usr/bin/kelvorix).");
    }

    wchar_t folder[MAX_PATH + 1];
    wchar_t statusPath[MAX_PATH + 1];
    const DWORD folderLength = GetTempPathW(MAX_PATH + 1, folder);
    if (folderLength == 0 || folderLength > MAX_PATH || GetTempFileNameW(folder, L"kvx", 0, statusPath) == 0) {
        return Fail(L"No status file could be made in the temporary folder.");
    }
    const std::string unixStatus = UnixPath(statusPath);
    if (unixStatus.empty()) {
        DeleteFileW(statusPath);
        return Fail(L"This program runs the Linux program kelvorix under Wine; it does not run on Windows.");
    }
    HANDLE status =
        CreateFileW(statusPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (status == INVALID_HANDLE_VALUE) {
        DeleteFileW(statusPath);
        return Fail(L"The status file could not be opened.");
    }
    SetEnvironmentVariableA("KELVORIX_STATUS_FILE", unixStatus.c_str());

    std::wstring line = L"\"" + program + L"\"";
    const std::wstring arguments = ArgumentsAsWritten();
    if (!arguments.empty()) line += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        CloseHandle(status);
        DeleteFileW(statusPath);
        return Fail(L"The Linux program " + program + L" could not be started (error " + std::to_wstring(error) +
                    L").");
    }
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);

    // The program says it runs once it holds the lock.
    const DWORD began = GetTickCount();
    std::string text = ReadAll(status);
    while (text.empty() && GetTickCount() - began < kStartBoundMs) {
        Sleep(2);
        text = ReadAll(status);
    }
    int code = 1;
    if (text.empty()) {
        code = Fail(L"The Linux program " + program + L" did not start.");
    } else {
        OVERLAPPED whole{};
        if (LockFileEx(status, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
            text = ReadAll(status);
            UnlockFileEx(status, 0, 1, 0, &whole);
        }
        // A program that ended without writing its code (a crash) counts as failed.
        if (text.rfind("exit ", 0) == 0) code = std::atoi(text.c_str() + 5);
    }
    CloseHandle(status);
    DeleteFileW(statusPath);
    return code;
}
