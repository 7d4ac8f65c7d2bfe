#include "platform/windows/system/toolhelp_snapshot.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

// One entry record serves the whole walk: zero-filled, with its size set,
// before the first call. The wide record gives names beyond the ANSI code
// page as they are.
class ToolhelpSnapshot final : public ProcessSnapshotSource {
public:
    ToolhelpSnapshot(HANDLE snapshot, int& lastError) : snapshot_(snapshot), lastError_(lastError) {
        std::memset(&entry_, 0, sizeof entry_);
        entry_.dwSize = sizeof entry_;
    }
    ~ToolhelpSnapshot() override { CloseHandle(snapshot_); }
    ToolhelpSnapshot(const ToolhelpSnapshot&) = delete;
    ToolhelpSnapshot& operator=(const ToolhelpSnapshot&) = delete;

    bool First(ProcessEntry& entry) override { return Read(Process32FirstW(snapshot_, &entry_), entry); }
    bool Next(ProcessEntry& entry) override { return Read(Process32NextW(snapshot_, &entry_), entry); }

private:
    bool Read(BOOL filled, ProcessEntry& entry) {
        if (!filled) {
            lastError_ = static_cast<int>(GetLastError());
            return false;
        }
        entry.processId = entry_.th32ProcessID;
        // The name runs to its first NUL, within the field.
        entry.exeFile = Utf8(entry_.szExeFile, wcsnlen(entry_.szExeFile, sizeof entry_.szExeFile / sizeof(wchar_t)));
        return true;
    }

    HANDLE snapshot_;
    int& lastError_;
    PROCESSENTRY32W entry_;
};

// The file name of a full image path, as Toolhelp names the process.
std::string FileNameOf(const std::string& path) {
    const std::size_t delimiter = path.find_last_of("\\/:");
    return delimiter == std::string::npos ? path : path.substr(delimiter + 1);
}

class ProcessHandleWatch final : public ProcessWatchSource {
public:
    ProcessHandleWatch(HANDLE process, std::uint32_t processId) : process_(process), processId_(processId) {}
    ~ProcessHandleWatch() override { CloseHandle(process_); }
    ProcessHandleWatch(const ProcessHandleWatch&) = delete;
    ProcessHandleWatch& operator=(const ProcessHandleWatch&) = delete;

    bool Running(std::string& exeFile) override {
        if (WaitForSingleObject(process_, 0) != WAIT_TIMEOUT) return false;
        wchar_t path[MAX_PATH * 4];
        DWORD length = sizeof path / sizeof path[0];
        if (QueryFullProcessImageNameW(process_, 0, path, &length) && length > 0) {
            exeFile = FileNameOf(Utf8(path, length));
            return true;
        }
        // No image name through the handle: the process's entry in a
        // snapshot, which is this process while the handle is open.
        int error = 0;
        auto snapshot = SnapshotToolhelp(error);
        ProcessEntry entry;
        for (bool more = snapshot && snapshot->First(entry); more; more = snapshot->Next(entry)) {
            if (entry.processId == processId_) {
                exeFile = entry.exeFile;
                return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
            }
        }
        return false;
    }

private:
    HANDLE process_;
    std::uint32_t processId_;
};

}  // namespace

std::unique_ptr<ProcessSnapshotSource> SnapshotToolhelp(int& lastError) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        lastError = static_cast<int>(GetLastError());
        return nullptr;
    }
    return std::make_unique<ToolhelpSnapshot>(snapshot, lastError);
}

std::unique_ptr<ProcessWatchSource> WatchProcessHandle(std::uint32_t processId) {
    if (processId == 0) return nullptr;
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return nullptr;
    return std::make_unique<ProcessHandleWatch>(process, processId);
}

}  // namespace platform::windows_backend
