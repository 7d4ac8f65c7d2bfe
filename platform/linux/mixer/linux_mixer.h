// The Linux mixer, with the parts the backend gives it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/backend.h"
#include "platform/linux/mixer/host_streams.h"
#include "platform/sequencer/music_level.h"

namespace platform::linux_backend {

// What the wave volume moves.
enum class WaveTarget {
    Host,    // the sound server's streams of the running host processes
    System,  // the default sink (without a server, ALSA's "PCM" or "Master")
    Off,     // nothing
};

// The wave setting (KELVORIX_WAVE, or "wave" in kelvorix.conf): host (the
// default), system or off. Any other value gives one warning on standard
// error and the default.
WaveTarget ParseWaveTarget(const std::optional<std::string>& value);

struct MixerParts {
    WaveTarget wave = WaveTarget::Host;
    // Where the MIDI volume is recorded for the music output; may be null.
    sequencer::MusicLevel* music = nullptr;
    // A process as a snapshot gives it, for finding the host's streams, and
    // the start time of one, for telling the copies that still run.
    ProcessOf processOf;
    std::function<std::optional<std::uint64_t>(std::uint32_t processId)> startTimeOf;
    // Where the wave memory of the user's session is kept (wave_memory.h);
    // empty: each copy keeps its own.
    std::string memoryFolder;
    PulseLimits limits;
};

// The Mixer's calls, and what the backend may ask beyond them.
class LinuxMixer : public Mixer {
public:
    // Lets the connection of the volume calls go (the game's streams keep
    // theirs); a later call connects again. The calls of a start come one
    // right after another; a playing copy makes none after them.
    virtual void ReleaseConnection() = 0;
};

std::unique_ptr<LinuxMixer> NewLinuxMixer(MixerParts parts);

}  // namespace platform::linux_backend
