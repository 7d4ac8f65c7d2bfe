// The player slot on Windows: a claim in a named shared memory section of the
// user's session, changed under a named mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform::windows_backend {

// The slot `name` of this session; null when its section or mutex cannot be
// made (`problem` says why). `prefix` sets the objects' names apart (tests).
std::unique_ptr<SlotStore> OpenSharedSlot(const std::string& name, std::string& problem,
                                          const std::string& prefix = "kelvorix-slot-");

// The creation time of a running process (100 ns units); false when none of
// that id runs.
bool ProcessCreationTime(std::uint32_t processId, std::uint64_t& startTime);

}  // namespace platform::windows_backend
