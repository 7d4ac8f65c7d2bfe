#include "platform/windows/system/toolhelp_snapshot.h"

#include <cstring>
#include <cwchar>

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

}  // namespace

std::unique_ptr<ProcessSnapshotSource> SnapshotToolhelp(int& lastError) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        lastError = static_cast<int>(GetLastError());
        return nullptr;
    }
    return std::make_unique<ToolhelpSnapshot>(snapshot, lastError);
}

}  // namespace platform::windows_backend
