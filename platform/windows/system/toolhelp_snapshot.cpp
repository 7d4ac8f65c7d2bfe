#include "platform/windows/system/toolhelp_snapshot.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"

namespace platform::windows_backend {

namespace {

// The file name of a full image path, as Toolhelp names the process.
std::wstring FileNameOf(const std::wstring& path) {
    const std::size_t delimiter = path.find_last_of(L"\\/:");
    return delimiter == std::wstring::npos ? path : path.substr(delimiter + 1);
}

}  // namespace

// The file name of the image of an open process in its long form: a process
// started through a short (8.3) path has that path as its image path, and
// Toolhelp names it by the short name. Empty when the process cannot tell.
std::wstring LongImageName(void* process) {
    wchar_t path[MAX_PATH * 4];
    DWORD length = sizeof path / sizeof path[0];
    if (!QueryFullProcessImageNameW(process, 0, path, &length) || length == 0) return L"";
    const std::wstring image(path, length);
    return FileNameOf(LongPathOf(image));
}

namespace {

// Only a name with a tilde can be a short name that the system made for a
// longer one; every other name is its own long name.
bool MayBeShortName(const std::wstring& name) { return name.find(L'~') != std::wstring::npos; }

// The long form of a short name of process `processId`, or the name itself.
std::wstring LongProcessName(std::uint32_t processId, const std::wstring& name) {
    if (!MayBeShortName(name)) return name;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return name;
    std::wstring longName = LongImageName(process);
    CloseHandle(process);
    return longName.empty() ? name : longName;
}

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
        const std::wstring name(entry_.szExeFile, wcsnlen(entry_.szExeFile, sizeof entry_.szExeFile / sizeof(wchar_t)));
        entry.exeFile = Utf8(LongProcessName(entry_.th32ProcessID, name));
        return true;
    }

    HANDLE snapshot_;
    int& lastError_;
    PROCESSENTRY32W entry_;
};

// A process cannot change the image it runs, so its name is looked up once
// (the long form costs a query of every folder of the path) and each later
// look only asks whether the process still runs.
class ProcessHandleWatch final : public ProcessWatchSource {
public:
    ProcessHandleWatch(HANDLE process, std::uint32_t processId, ImageNameOf nameOf)
        : process_(process), processId_(processId), nameOf_(std::move(nameOf)) {}
    ~ProcessHandleWatch() override { CloseHandle(process_); }
    ProcessHandleWatch(const ProcessHandleWatch&) = delete;
    ProcessHandleWatch& operator=(const ProcessHandleWatch&) = delete;

    bool Running(std::string& exeFile) override {
        if (WaitForSingleObject(process_, 0) != WAIT_TIMEOUT) return false;
        if (name_.empty()) {
            name_ = Utf8(nameOf_(process_));
            if (name_.empty()) name_ = SnapshotName();
            if (name_.empty() || WaitForSingleObject(process_, 0) != WAIT_TIMEOUT) return false;
        }
        exeFile = name_;
        return true;
    }

private:
    // No image name through the handle: the process's entry in a snapshot,
    // which is this process while the handle is open.
    std::string SnapshotName() const {
        int error = 0;
        auto snapshot = SnapshotToolhelp(error);
        ProcessEntry entry;
        for (bool more = snapshot && snapshot->First(entry); more; more = snapshot->Next(entry)) {
            if (entry.processId == processId_) return entry.exeFile;
        }
        return "";
    }

    HANDLE process_;
    std::uint32_t processId_;
    ImageNameOf nameOf_;
    std::string name_;  // once found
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

std::unique_ptr<ProcessWatchSource> WatchProcessHandle(std::uint32_t processId, ImageNameOf nameOf) {
    if (processId == 0) return nullptr;
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return nullptr;
    return std::make_unique<ProcessHandleWatch>(process, processId, nameOf ? std::move(nameOf) : LongImageName);
}

}  // namespace platform::windows_backend
