// The process list through a Toolhelp snapshot.
#pragma once

#include <memory>

#include "platform/backend.h"

namespace platform::windows_backend {

// A snapshot of the running processes; null when none can be taken. A failing
// call leaves its error code in `lastError`, which must outlive the snapshot.
std::unique_ptr<ProcessSnapshotSource> SnapshotToolhelp(int& lastError);

}  // namespace platform::windows_backend
