// The process list through a Toolhelp snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform::windows_backend {

// A snapshot of the running processes; null when none can be taken. A failing
// call leaves its error code in `lastError`, which must outlive the snapshot.
std::unique_ptr<ProcessSnapshotSource> SnapshotToolhelp(int& lastError);

// The file name of the image of an open process (a HANDLE), in its long form;
// empty when the process cannot tell.
using ImageNameOf = std::function<std::wstring(void* process)>;
std::wstring LongImageName(void* process);

// A watch of process `processId` through a process handle (opened to wait on
// it and to ask its image name, through `nameOf`, LongImageName when empty,
// once); null when it cannot be opened. The handle keeps the process's id
// from being given to another process while it is open.
std::unique_ptr<ProcessWatchSource> WatchProcessHandle(std::uint32_t processId, ImageNameOf nameOf = {});

}  // namespace platform::windows_backend
