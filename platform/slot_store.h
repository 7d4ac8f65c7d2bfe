// The store of the player slot, the system's part of it: where the slot of an
// executable file name is kept and how it is opened. Which claim wins is the
// program's rule (guard/player_slot.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform {

// The name under which the slot of an executable file name is kept: the name
// in lower case without a final ".exe" (a Linux program put in the place of a
// Windows one keeps that name, and hands over to copies of the plain name),
// with every byte but letters, digits, "-" and "." written as "_" and two
// hexadecimal digits, cut and marked with a hash when long.
std::string PlayerSlotName(const std::string& executableFileName);

// Opens the slot of `executableFileName` (see PlayerSlotName); null when the
// system keeps no slot or it cannot be used, with `problem` saying why.
std::unique_ptr<SlotStore> OpenSlotStore(const std::string& executableFileName, std::string& problem);

// The start time of a running process, in the system's own units; false when
// no process of that id runs (or it has ended).
bool ProcessStartTime(std::uint32_t processId, std::uint64_t& startTime);

}  // namespace platform
