// kelvorix-wine.exe: the music companion of a Windows game run under Wine,
// in the place of the game's kelvorix.exe. It runs the Linux program with the
// arguments the Windows program would read and the same working folder,
// waits until it has ended and exits with its exit code, so that a game that
// waits for its companion (for a save file, say) finds the companion's work
// done.
//
// Wine hands a Windows program no handle of a Linux process it starts, so
// the drop-in runs the program through /bin/sh and both tell it what goes
// on in a status file, which it makes in the temporary folder and names to
// them in the environment (KELVORIX_STATUS_FILE, as a Linux path): the
// script adds "started" and, once the program has ended, "ended CODE"; the
// Linux program writes "running" from its start and "exit CODE" at its end,
// and locks the file meanwhile, which guards against a script that is ended
// itself. The drop-in reads the file in short steps.
//
// A second file, locked by the drop-in for as long as it runs, tells the
// Linux program when the drop-in has ended (KELVORIX_LAUNCHER_LOCK): a game
// that ends its companion ends the music with it. Both files go when the
// drop-in ends, however it ends; a next drop-in removes what a crash of Wine
// itself left.
//
// The arguments go to the Linux program as the Windows program splits its
// command line (Wine splits a Linux program's line by other rules), and their
// bytes in the ANSI code page, which "save" writes, in KELVORIX_HOST_ARGUMENTS.
// Messages go to standard error, where Wine writes them to the terminal of
// the game: a box would hold up a game that waits.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/drop_in/linux_start.h"
#include "platform/windows/system/command_line.h"
#include "platform/windows/wide_text.h"

namespace {

using platform::windows_backend::CodePageText;
using platform::windows_backend::Utf8;
using platform::windows_backend::Wide;
using platform::wine_drop_in::Status;

constexpr const wchar_t* kTitle = L"Kelvorix";
// How long the shell may take to start, and, once the Linux program's lock
// is gone without its exit code, the script to add the code.
constexpr DWORD kStartBoundMs = 30000;
constexpr DWORD kEndWordMs = 1000;
// The steps of the wait (short ones at first, where "save" ends), and how
// often it looks at the program's lock.
constexpr DWORD kFirstStepMs = 2;
constexpr DWORD kFirstStepsMs = 2000;
constexpr DWORD kStepMs = 10;
constexpr DWORD kLockLookMs = 100;
// Wine's code page of Linux names and environment variables.
constexpr UINT kUnixCodePage = 65010;

using UnixNameOf = char*(CDECL*)(LPCWSTR);
using DosNameOf = WCHAR*(CDECL*)(LPCSTR);

// A function that Wine's kernel32 has and Windows' has not; null outside Wine.
template <typename Function>
Function WineCall(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// Linux bytes (a name or an environment variable) as wide text that Wine
// turns back into the same bytes.
std::wstring FromUnix(const std::string& bytes) {
    for (const UINT codePage : {kUnixCodePage, static_cast<UINT>(CP_UTF8)}) {
        const int size = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        if (size <= 0) continue;
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
        return wide;
    }
    return L"";
}

// The Linux path of a Windows path, as wide text; empty outside Wine.
std::wstring UnixPath(const std::wstring& path) {
    const auto call = WineCall<UnixNameOf>("wine_get_unix_file_name");
    if (call == nullptr) return {};
    char* name = call(path.c_str());
    if (name == nullptr) return {};
    std::wstring result = FromUnix(name);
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

// One line on standard error, and the exit code of a failure.
int Fail(const std::wstring& text) {
    const std::string line = "kelvorix-wine: " + Utf8(text) + "\n";
    DWORD written = 0;
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    return 1;
}

std::string ReadAll(HANDLE file) {
    std::string text;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return text;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

// The files of this drop-in: kvw*.tmp (the status) and kvw*.lck (the lock),
// removed when their handle closes, also when the process is ended, and
// opened so that nobody else can remove them meanwhile.
constexpr const wchar_t* kPrefix = L"kvw";

HANDLE MakeFile(const std::wstring& folder, const wchar_t* extension, std::wstring& path) {
    const DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (DWORD n = 0; n < 0x10000; ++n) {
        wchar_t name[16];
        wsprintfW(name, L"%s%04X%s", kPrefix, (seed + n) & 0xFFFF, extension);
        path = folder + name;
        const HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    path.clear();
    return INVALID_HANDLE_VALUE;
}

// Removes the files of drop-ins that have ended; those of running ones
// cannot be removed.
void RemoveEndedFiles(const std::wstring& folder) {
    for (const wchar_t* extension : {L".tmp", L".lck"}) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((folder + kPrefix + L"????" + extension).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                DeleteFileW((folder + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

// True while the Linux program holds its lock on the status file.
bool Held(HANDLE status) {
    OVERLAPPED whole{};
    if (!LockFileEx(status, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) return true;
    UnlockFileEx(status, 0, 1, 0, &whole);
    return false;
}

// Waits for the end of the Linux program; gives its exit code.
int AwaitEnd(HANDLE status) {
    const DWORD began = GetTickCount();
    DWORD lockLooked = began;
    bool lockGone = false;
    DWORD lockGoneAt = 0;
    for (;;) {
        const Status seen = platform::wine_drop_in::ReadStatus(ReadAll(status));
        const DWORD now = GetTickCount();
        switch (seen.stage) {
            case Status::Stage::Ended: return seen.code;
            case Status::Stage::Missing:
                return Fail(
                    L"The Linux program kelvorix was not found: put it beside this program, on the PATH the game "
                    L"was started with, or install it (/usr/bin/kelvorix).");
            case Status::Stage::Nothing:
                if (now - began >= kStartBoundMs) return Fail(L"The shell that runs the Linux program did not start.");
                break;
            case Status::Stage::Started: break;
            case Status::Stage::Running:
                if (!lockGone && now - lockLooked >= kLockLookMs) {
                    lockLooked = now;
                    lockGone = !Held(status);
                    lockGoneAt = now;
                }
                // Ended without its code, and the script has ended too: a crash.
                if (lockGone && now - lockGoneAt >= kEndWordMs) return 1;
                break;
        }
        Sleep(now - began < kFirstStepsMs ? kFirstStepMs : kStepMs);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (WineCall<UnixNameOf>("wine_get_unix_file_name") == nullptr) {
        MessageBoxW(nullptr, L"This program runs the Linux program kelvorix under Wine; it does not run on Windows.",
                    kTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
        return 1;
    }

    // The arguments as the Windows program reads them, and their bytes in
    // the code page as a program of the code page reads them.
    const std::vector<std::string> arguments =
        platform::windows_backend::CommandLineArguments(Utf8(std::wstring(GetCommandLineW())).c_str());
    std::vector<std::wstring> wideArguments;
    std::vector<std::string> hostArguments;
    for (const std::string& argument : arguments) {
        wideArguments.push_back(Wide(argument));
        hostArguments.push_back(CodePageText(wideArguments.back()));
    }

    const std::wstring beside = OwnFolder() + L"kelvorix";
    const std::wstring program = IsFile(beside) ? UnixPath(beside) : L"";
    const std::wstring shell = DosPath("/bin/sh");
    const std::wstring line = platform::wine_drop_in::ShellLine(shell, program, wideArguments);
    if (shell.empty()) return Fail(L"Wine names no Windows path of /bin/sh, which runs the Linux program.");
    if (line.size() > platform::wine_drop_in::kLongestLine) {
        return Fail(L"The command line is too long for the Linux program: it takes " + std::to_wstring(line.size()) +
                    L" characters with the shell's part, and a process is given at most " +
                    std::to_wstring(platform::wine_drop_in::kLongestLine) + L".");
    }

    wchar_t folder[MAX_PATH + 1];
    const DWORD folderLength = GetTempPathW(MAX_PATH + 1, folder);
    if (folderLength == 0 || folderLength > MAX_PATH) return Fail(L"The temporary folder cannot be used.");
    RemoveEndedFiles(folder);
    std::wstring statusPath;
    std::wstring lockPath;
    const HANDLE status = MakeFile(folder, L".tmp", statusPath);
    const HANDLE lock = status != INVALID_HANDLE_VALUE ? MakeFile(folder, L".lck", lockPath) : INVALID_HANDLE_VALUE;
    OVERLAPPED whole{};
    if (lock == INVALID_HANDLE_VALUE || !LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        const DWORD error = GetLastError();
        if (status != INVALID_HANDLE_VALUE) CloseHandle(status);
        if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
        return Fail(L"No status file could be made in the temporary folder " + std::wstring(folder) + L" (error " +
                    std::to_wstring(error) + L").");
    }
    const std::wstring unixStatus = UnixPath(statusPath);
    const std::wstring unixLock = UnixPath(lockPath);
    SetEnvironmentVariableW(L"KELVORIX_STATUS_FILE", unixStatus.c_str());
    SetEnvironmentVariableW(L"KELVORIX_LAUNCHER_LOCK", unixLock.c_str());
    SetEnvironmentVariableW(L"KELVORIX_HOST_ARGUMENTS",
                            Wide(platform::wine_drop_in::HostArgumentsText(hostArguments)).c_str());

    std::wstring writable = line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    int code = 1;
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        code = Fail(L"The shell /bin/sh that runs the Linux program could not be started (error " +
                    std::to_wstring(GetLastError()) + L").");
    } else {
        if (process.hThread != nullptr) CloseHandle(process.hThread);
        if (process.hProcess != nullptr) CloseHandle(process.hProcess);
        code = AwaitEnd(status);
    }
    CloseHandle(status);
    CloseHandle(lock);
    return code;
}
