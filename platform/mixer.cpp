/*
 * Forwards the wave and MIDI volume calls to the current backend's mixer, turning its capability
 * answer into result codes and flag bits.
 */
#include "platform/mixer.h"

#include <utility>

#include "platform/backend.h"

namespace platform {

std::uint32_t WaveOutGetDevCaps(WaveOutCaps& caps) {
    bool volumeControl = false;
    // On this path `caps` stays as the caller passed it.
    if (!CurrentBackend().mixer().WaveOutputCaps(volumeControl)) return MMSYSERR_NODRIVER;
    caps.dwSupport = volumeControl ? WAVECAPS_VOLUME : 0;
    return MMSYSERR_NOERROR;
}

void WaveOutSetVolume(std::uint32_t volume) { CurrentBackend().mixer().SetWaveVolume(volume); }

void WaveOutSetTargets(std::function<bool(const ProcessEntry& process)> isHost, bool playing) {
    CurrentBackend().mixer().SetWaveTargets(std::move(isHost), playing);
}

void MidiOutSetVolume(std::uint32_t volume) { CurrentBackend().mixer().SetMidiVolume(volume); }

}  // namespace platform
