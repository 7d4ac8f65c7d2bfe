// The system's list of running processes and the program's own identity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/backend.h"

namespace platform {

std::uint32_t OwnProcessId();

// The entry of one running process by its id, as a snapshot taken now would
// give it (for a catalogue's ContainsProcess); none when it does not run or
// the system cannot tell. Safe from any thread where the system's is.
std::optional<ProcessEntry> ProcessById(std::uint32_t processId);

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

// A process found by a walk of a snapshot, kept so that it can be looked at
// again without a walk: while it runs, Running() gives its executable as a
// new snapshot would. It follows the process itself, not its id, so an id
// taken over by a later process reads as ended.
class KeptProcess {
public:
    KeptProcess();
    ~KeptProcess();
    KeptProcess(const KeptProcess&) = delete;
    KeptProcess& operator=(const KeptProcess&) = delete;
    // The process, if any, goes along with the object.
    KeptProcess(KeptProcess&&) noexcept;
    KeptProcess& operator=(KeptProcess&&) noexcept;

    // Follows the process of `entry` (an entry of a snapshot just walked) in
    // place of any kept before; keeps none when the system cannot follow it.
    void Keep(const ProcessEntry& entry);
    void Forget();
    bool Kept() const { return watch_ != nullptr; }
    // True while the kept process runs, with its current executable in
    // `exeFile`; false when none is kept or it has ended (it is then forgotten).
    bool Running(std::string& exeFile);

private:
    std::unique_ptr<ProcessWatchSource> watch_;
};

// The system's text for the error code of the last failing call, with
// trailing blanks, control characters and full stops removed.
std::string LastErrorMessage();

}  // namespace platform
