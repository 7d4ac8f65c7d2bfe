// What the sound server remembered of the game's streams before the wave
// volume changed them, kept for the user's session beside the player slot,
// so that the copies of a chain of music changes hand it on and the last of
// them puts it back.
//
// The file names the copies that changed the game's volume and still may
// (a copy that ends takes itself out; one that crashed stays until a later
// copy finds it gone), the wave level last asked for, and, for each key under
// which the server remembers a stream's volume, what it remembered before any
// copy changed it, the volume of its first stream before that, and the volume
// a copy set last. It is replaced whole (a new file, flushed, renamed over it)
// under a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

// One copy of the program, by its process id and start time.
struct CopyId {
    std::uint32_t processId = 0;
    std::uint64_t startTime = 0;
    bool operator==(const CopyId&) const = default;
};

// A volume of some channels: the server's channel positions and values.
struct ChannelVolume {
    std::vector<int> positions;
    std::vector<std::uint32_t> values;
    bool operator==(const ChannelVolume&) const = default;
};

struct KeyMemory {
    std::string key;
    // What the server remembered before any copy changed the key.
    bool remembered = false;
    ChannelVolume volume;
    std::optional<std::string> device;
    bool mute = false;
    // The key's first stream, before a copy set it.
    ChannelVolume streamBefore;
    // The volume a copy set last on a stream of the key.
    ChannelVolume lastSet;
    bool operator==(const KeyMemory&) const = default;
};

struct WaveMemory {
    std::optional<std::uint32_t> level;  // the wave volume word last asked for
    std::vector<CopyId> copies;
    std::vector<KeyMemory> keys;

    KeyMemory* Find(const std::string& key);
    bool operator==(const WaveMemory&) const = default;
};

std::string FormatWaveMemory(const WaveMemory& memory);
// False for anything that is not such a file.
bool ParseWaveMemory(const std::string& text, WaveMemory& memory);

// What an update does with the file afterwards.
enum class MemoryFate {
    Keep,    // stores what the change left
    Remove,  // nothing more to put back: the file goes
};

// The file "wave-memory" in a folder. Where the folder cannot be used, the
// memory lives in this object alone (as one copy's own), and that is said
// once on standard error.
class WaveMemoryFile {
public:
    // `folder` empty: the memory lives in this object alone, silently.
    explicit WaveMemoryFile(std::string folder);

    // Runs `change` on what the file holds (nothing when there is none or it
    // holds something else) while this process alone holds its lock, and
    // then keeps or removes it. False when only this object's own memory
    // could be used.
    bool Update(const std::function<MemoryFate(WaveMemory&)>& change);

    const std::string& folder() const { return folder_; }

private:
    bool UpdateFile(const std::function<MemoryFate(WaveMemory&)>& change, std::string& problem, bool& ran);

    std::string folder_;
    WaveMemory own_;  // where the file cannot be used
    bool reported_ = false;
};

}  // namespace platform::linux_backend
