// The system's default wave and MIDI outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/value_types.h"

namespace platform {

constexpr std::uint32_t MMSYSERR_NOERROR = 0;
constexpr std::uint32_t MMSYSERR_NODRIVER = 6;
constexpr std::uint32_t WAVECAPS_VOLUME = 0x0004;

struct WaveOutCaps {
    std::uint32_t dwSupport = 0;
};

// Features of the default wave output; MMSYSERR_NOERROR when there is one.
std::uint32_t WaveOutGetDevCaps(WaveOutCaps& caps);
// Volume words: low 16 bits the left channel, high 16 bits the right,
// 0x0000 silence to 0xFFFF full. Failures are not reported.
void WaveOutSetVolume(std::uint32_t volume);
// The processes whose own sound the wave volume reaches where the system
// gives it to programs rather than to a device (see Mixer::SetWaveTargets);
// given before WaveOutSetVolume, with whether this copy plays on.
void WaveOutSetTargets(std::function<bool(const ProcessEntry& process)> isHost, bool playing);
void MidiOutSetVolume(std::uint32_t volume);

}  // namespace platform
