// The process list from /proc.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform::linux_backend {

// The executable field of a process: the file name of the first element of
// its command line (the text after its last "/" or "\"), or the kernel's
// name for it when the command line is empty. Games run through Wine keep
// their Windows path there (C:\Games\Quest\quest.exe gives quest.exe).
std::string ExecutableField(const std::string& cmdline, const std::string& comm);

// How long after a process id first shows up its entry is still read again
// on every walk: a new process often replaces its command line soon after it
// starts (exec chains, Wine's loader writing the Windows path).
inline constexpr std::int64_t kSettleMs = 5000;

// The processes under one /proc folder, remembered between snapshots.
//
// Every snapshot lists the numeric entries afresh, in directory order, and
// walks them lazily: a walk that stops early reads nothing past its stop.
// What was read about a process id is kept while the id stays listed under
// the same directory inode (procfs gives a new process a new inode, so an id
// that was reused never passes for the old process); a walk reads only ids
// it has not seen, ids younger than kSettleMs, and the entry at which the
// previous walk stopped (a host that ended but was not yet reaped reads as
// its kernel name again, as a fresh read would give).
//
// Snapshots may outlive the table. Used from one thread at a time.
class ProcessTable {
public:
    using Clock = std::function<std::int64_t()>;  // monotonic milliseconds

    explicit ProcessTable(std::string procRoot, std::int64_t settleMs = kSettleMs, Clock now = {});
    ~ProcessTable();
    ProcessTable(const ProcessTable&) = delete;
    ProcessTable& operator=(const ProcessTable&) = delete;

    // A snapshot; null when the folder cannot be read (`error` then holds the
    // errno), and ESRCH in `error` when it lists no process.
    std::unique_ptr<ProcessSnapshotSource> Snapshot(int& error);

    // How many process entries were read from their files so far.
    std::uint64_t EntriesRead() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A snapshot of /proc (or a folder laid out like it) from the table kept for
// that folder for the whole run of the program.
std::unique_ptr<ProcessSnapshotSource> SnapshotProc(const std::string& procRoot, int& error);
// How many entries the walks of SnapshotProc's snapshots of that folder read so far.
std::uint64_t EntriesReadFromProc(const std::string& procRoot);

}  // namespace platform::linux_backend
