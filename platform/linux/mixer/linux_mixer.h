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
    // The executable of a process, for finding the host's streams.
    ExecutableOf exeOf;
    PulseLimits limits;
};

std::unique_ptr<Mixer> NewLinuxMixer(MixerParts parts);

}  // namespace platform::linux_backend
