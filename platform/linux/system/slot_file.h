// The player slot on Linux: a small file in a private folder of the user's,
// replaced as a whole under a lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform::linux_backend {

// Where one user's slots are kept: the folder "kelvorix" in the user's
// runtime folder ($XDG_RUNTIME_DIR, which must be a folder of the user's),
// else "kelvorix-UID" in the temporary folder ($TMPDIR, else /tmp).
struct SlotFolder {
    std::string base;            // the folder it is made in
    std::string path;            // the slot folder itself
    bool baseMustBeOwn = false;  // true for the runtime folder
};
SlotFolder ChooseSlotFolder(const char* runtimeDir, const char* tmpDir, uid_t uid);

// The slot `name` in that folder, which is made with mode 0700 when missing.
// Null when the folder cannot be used: it is not a folder, belongs to another
// user, cannot be made or cannot be written (`problem` says which). Nothing is ever written
// outside the folder, and no symbolic link in it is followed.
std::unique_ptr<SlotStore> OpenSlotFile(const SlotFolder& folder, const std::string& name, std::string& problem);

// The slot `name` of the user `uid`: in the runtime folder when it is set
// and can be used, else in the temporary folder. `note` says why the runtime
// folder was passed over (empty when it was not); `problem` says why neither
// could be used when null.
std::unique_ptr<SlotStore> OpenUserSlot(const char* runtimeDir, const char* tmpDir, uid_t uid, const std::string& name,
                                        std::string& problem, std::string& note);

// The folder OpenUserSlot keeps the slots in (made when missing), for other
// files of the user's session that belong beside them; empty when neither
// folder can be used.
std::string UserSlotFolder(const char* runtimeDir, const char* tmpDir, uid_t uid);

// The claim file's text, and its parse (false for anything else).
std::string FormatClaim(const SlotClaim& claim);
bool ParseClaim(const std::string& text, SlotClaim& claim);

// The start time of a process from PROC/PID/stat, in clock ticks since boot;
// false when it cannot be read or the process has ended (a zombie).
bool ReadProcessStartTime(const std::string& procRoot, std::uint32_t pid, std::uint64_t& startTime);

}  // namespace platform::linux_backend
