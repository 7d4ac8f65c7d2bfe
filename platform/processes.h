// The system's list of running processes and the program's own identity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform {

std::uint32_t GetCurrentProcessId();

// One snapshot of the running processes. Valid() is false when none could be
// taken. The snapshot is closed when the object goes away or on Close().
class ProcessSnapshot {
public:
    ProcessSnapshot();
    ~ProcessSnapshot();
    ProcessSnapshot(const ProcessSnapshot&) = delete;
    ProcessSnapshot& operator=(const ProcessSnapshot&) = delete;

    bool Valid() const { return source_ != nullptr; }
    bool First(ProcessEntry& entry);
    bool Next(ProcessEntry& entry);
    void Close();

private:
    std::unique_ptr<ProcessSnapshotSource> source_;
};

// The system's text for the error code of the last failing call, with
// trailing blanks, control characters and full stops removed.
std::string LastErrorMessage();

}  // namespace platform
