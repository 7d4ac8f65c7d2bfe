// The process list from /proc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/backend.h"

namespace platform::linux_backend {

// The executable field of a process: the file name of the first element of
// its command line (the text after its last "/" or "\"), or the kernel's
// name for it when the command line is empty. Games run through Wine keep
// their Windows path there (C:\Games\Quest\quest.exe gives quest.exe).
std::string ExecutableField(const std::string& cmdline, const std::string& comm);

// The processes under one /proc folder.
//
// Every snapshot lists the numeric entries afresh, in directory order, and
// walks them lazily: each entry is read from its files when the walk comes
// to it (its command line, and its kernel name only where the command line
// is empty), and a walk that stops early reads nothing past its stop. The
// rest of an entry (its kernel name otherwise, the file it runs, the file a
// script's interpreter runs) is read by its details when asked. Nothing
// read is kept for a later walk: a process may exec into another program or
// rewrite its command line at any age, and nothing in the listing changes
// when it does, so every walk gives what a fresh read of every process gives.
// A walk of all of /proc is rare in the player, which looks at the host it
// found last through a watch of that process (WatchProc).
//
// Snapshots may outlive the table. Used from one thread at a time.
class ProcessTable {
public:
    explicit ProcessTable(std::string procRoot);
    ~ProcessTable();
    ProcessTable(const ProcessTable&) = delete;
    ProcessTable& operator=(const ProcessTable&) = delete;

    // A snapshot; null when the folder cannot be read (`error` then holds the
    // errno), and ESRCH in `error` when it lists no process.
    std::unique_ptr<ProcessSnapshotSource> Snapshot(int& error);

    // How many process entries were read from their files so far.
    std::uint64_t EntriesRead() const;
    // How many kernel names the entries' details read from stat files so far.
    std::uint64_t KernelNamesRead() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A snapshot of /proc (or a folder laid out like it) from the table kept for
// that folder for the whole run of the program.
std::unique_ptr<ProcessSnapshotSource> SnapshotProc(const std::string& procRoot, int& error);
// How many entries the walks of SnapshotProc's snapshots of that folder read so far.
std::uint64_t EntriesReadFromProc(const std::string& procRoot);
// How many kernel names the details of those walks' entries read so far.
std::uint64_t KernelNamesReadFromProc(const std::string& procRoot);

// The entry of the process `pid` under `procRoot` as a walk would give it
// (with its details); none when it cannot be read. Keeps no state: safe from
// any thread.
std::optional<ProcessEntry> ReadProc(const std::string& procRoot, std::uint32_t pid);

// A watch of the process `pid` through a pidfd, its executable read from
// `procRoot`; null when the kernel has no pidfds or the process has ended.
// The pidfd stays with the process it was opened for: once that process has
// ended, the watch says so even when its id is given to a new process.
std::unique_ptr<ProcessWatchSource> WatchProc(const std::string& procRoot, std::uint32_t pid);

}  // namespace platform::linux_backend
