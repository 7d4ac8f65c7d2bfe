// The process list from /proc.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform::linux_backend {

// The executable field of a process: the file name of the first element of
// its command line (the text after its last "/" or "\"), or the kernel's
// name for it when the command line is empty. Games run through Wine keep
// their Windows path there (C:\Games\Quest\quest.exe gives quest.exe).
std::string ExecutableField(const std::string& cmdline, const std::string& comm);

// A snapshot of /proc: the numeric entries in directory order. Each entry's
// command line is read when the walk reaches it, so a walk that stops early
// reads no more than it needs. Null when /proc cannot be read; `error` then
// holds the errno.
std::unique_ptr<ProcessSnapshotSource> SnapshotProc(const std::string& procRoot, int& error);

}  // namespace platform::linux_backend
