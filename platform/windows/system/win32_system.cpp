// The system facilities on Windows: the command line, Toolhelp, files, time
// and the system's error texts.
#include "platform/windows/system/command_line.h"
#include "platform/windows/system/shared_slot.h"
#include "platform/windows/system/toolhelp_snapshot.h"
#include "platform/windows/system/win32_files.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

#include "platform/windows/parts.h"

namespace platform::windows_backend {

namespace {

// The full path of the running module, any length, in its long form: a copy
// started through a short (8.3) path knows its own name as the process list
// gives it, which names every process by its long name.
std::string ModulePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return "";
        if (length < buffer.size()) {
            buffer.resize(length);
            return Utf8(LongPathOf(buffer));
        }
        buffer.resize(buffer.size() * 2);
    }
    return "";
}

// Each argument in the ANSI code page, converted alone: the conversion that
// makes the system's 8-bit command line from the wide one. The 8-bit line is
// never split itself: its best-fit letters may be quotes or blanks that the
// wide line does not have (U+FF02 becomes '"', U+3000 a blank).
std::vector<std::string> CodePageForms(const std::vector<std::string>& arguments) {
    std::vector<std::string> forms;
    forms.reserve(arguments.size());
    for (const std::string& argument : arguments) forms.push_back(CodePageText(Wide(argument)));
    return forms;
}

class Win32System final : public System {
public:
    // The UTF-8 form of the wide command line splits as the wide line does:
    // every byte of a character beyond ASCII is above 127.
    Win32System()
        : executable_(ModulePath()),
          arguments_(CommandLineArguments(Utf8(std::wstring(GetCommandLineW())).c_str())),
          hostArguments_(CodePageForms(arguments_)) {}

    std::string ExecutablePath() override { return executable_; }
    std::vector<std::string> Arguments() override { return arguments_; }
    // The host's bytes of each argument of the wide line: what a program of
    // the ANSI code page reads of it.
    std::vector<std::string> HostArguments() override { return hostArguments_; }
    std::uint32_t CurrentProcessId() override { return GetCurrentProcessId(); }

    bool IsPathDelimiter(char c) override { return c == '\\' || c == ':'; }
    char PathDelimiter() override { return '\\'; }
    int InvalidNameError() override { return ERROR_INVALID_NAME; }
    int ExistsError() override { return ERROR_ALREADY_EXISTS; }

    std::unique_ptr<ProcessSnapshotSource> SnapshotProcesses() override { return SnapshotToolhelp(lastError_); }
    std::unique_ptr<ProcessWatchSource> WatchProcess(const ProcessEntry& entry) override {
        return WatchProcessHandle(entry.processId);
    }

    bool ProcessStartTime(std::uint32_t processId, std::uint64_t& startTime) override {
        return ProcessCreationTime(processId, startTime);
    }

    std::unique_ptr<SlotStore> OpenPlayerSlot(const std::string& name, std::string& problem) override {
        return OpenSharedSlot(name, problem);
    }

    int LastError() override { return lastError_; }

    // The system's message table in the default language, at most 256
    // characters, without the line break that ends its texts.
    std::string ErrorText(int code) override {
        wchar_t buffer[256];
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                            static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                            sizeof buffer / sizeof buffer[0], nullptr);
        std::wstring text(buffer, length < sizeof buffer / sizeof buffer[0] ? length : 0);
        while (!text.empty() && text.back() <= 32) text.pop_back();
        return Utf8(text);
    }

    std::int64_t NowMs() override { return static_cast<std::int64_t>(GetTickCount64()); }
    void SleepMs(int ms) override {
        if (ms > 0) Sleep(static_cast<DWORD>(ms));
    }

    std::string CurrentDirectory() override { return CurrentFolder(lastError_); }
    std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix) override {
        return SearchFolder(folder, suffix, lastError_);
    }
    bool FileExists(const std::string& path) override { return IsExistingFile(path); }

    bool CreateFolder(const std::string& path) override { return MakeFolder(path, lastError_); }

    int ReplaceWholeFile(const std::string& path, const std::string& bytes) override {
        const int error = ReplaceWithBytes(path, bytes);
        if (error != 0) lastError_ = error;
        return error;
    }

    // Standard error exists when the program was started with one (from a
    // console or with its output redirected); otherwise the line goes
    // nowhere. A console shows the text through the wide call; a file or a
    // pipe gets its UTF-8 bytes.
    void WriteDiagnostic(const std::string& text) override {
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
        const std::string line = text + "\r\n";
        DWORD mode = 0;
        DWORD written = 0;
        if (GetConsoleMode(error, &mode)) {
            const std::wstring wide = Wide(line);
            WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            return;
        }
        WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

    // The usage and the version: a windowed program started from a console
    // has no standard output of its own, so it writes to the console of the
    // program that started it, and shows the text in a box where there is
    // none. Redirected output (a file, a pipe) gets the bytes as they are.
    int WriteOutput(const std::string& text) override {
        HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        HANDLE console = INVALID_HANDLE_VALUE;
        bool attached = false;
        if (!IsUsableHandle(output)) {
            attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
            // Access is denied where the program has a console already.
            if (attached || GetLastError() == ERROR_ACCESS_DENIED) {
                console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
                output = console;
            }
        }
        const bool usable = IsUsableHandle(output);
        bool ok = true;
        if (usable) {
            std::string lines;
            for (const char c : text) {
                if (c == '\n') lines += '\r';
                lines += c;
            }
            DWORD mode = 0;
            DWORD written = 0;
            if (GetConsoleMode(output, &mode)) {
                const std::wstring wide = Wide(lines);
                ok = WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
            } else {
                ok = WriteFile(output, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr) != 0 &&
                     written == lines.size();
            }
        }
        if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
        if (attached) FreeConsole();
        if (usable) return ok ? 0 : EIO;
        std::string shown = text;
        while (!shown.empty() && shown.back() == '\n') shown.pop_back();
        MessageBoxW(nullptr, Wide(shown).c_str(), L"Kelvorix", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
        return 0;
    }

    // The MCI sequencer plays with the system's own synthesizer: no settings.
    SettingsFamily ProgramSettings() override { return SettingsFamily::Windows; }

    // A module's handle is its base address.
    bool ModuleOffset(const void* address, std::uintptr_t& offset) override {
        HMODULE module = nullptr;
        if (address == nullptr ||
            !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCWSTR>(address), &module) ||
            module == nullptr) {
            return false;
        }
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        const auto base = reinterpret_cast<std::uintptr_t>(module);
        if (at < base) return false;
        offset = at - base;
        return true;
    }

private:
    // A handle the program was given for a standard stream, and that is open.
    static bool IsUsableHandle(HANDLE handle) {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
        SetLastError(NO_ERROR);
        return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
    }

    std::string executable_;
    std::vector<std::string> arguments_;
    std::vector<std::string> hostArguments_;
    int lastError_ = 0;
};

}  // namespace

std::unique_ptr<System> NewWin32System() { return std::make_unique<Win32System>(); }

}  // namespace platform::windows_backend
