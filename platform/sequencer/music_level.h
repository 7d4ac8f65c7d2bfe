// The MIDI volume of this run, handed from the mixer to the music output.
//
// The mixer records here the volume it last gave the music; an output opened
// after that starts at it: a stream on the sound server takes it as its own
// volume, a WAV file as the gain the server would give such a stream. Until
// the mixer records one there is none, and the output keeps its own level.
// Safe to use from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace platform::sequencer {

// Left and right on the sound server's scale (0x10000 is full volume).
struct StereoVolume {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
};

// A system whose other copies must see the level too keeps it where they
// can (Windows: a shared section of the session) by overriding both calls.
class MusicLevel {
public:
    virtual ~MusicLevel() = default;
    virtual void Set(StereoVolume volume) {
        std::lock_guard lock(mutex_);
        volume_ = volume;
    }
    virtual std::optional<StereoVolume> Get() const {
        std::lock_guard lock(mutex_);
        return volume_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<StereoVolume> volume_;
};

}  // namespace platform::sequencer
