// Output volumes through an ALSA mixer, for systems without a sound server.
//
// Each call opens the mixer, does its work and closes it again. ALSA's own
// error messages are kept quiet meanwhile.
#pragma once

#include <cstdint>

namespace platform::linux_backend {

// The mixer of the system's default device.
inline constexpr const char* kAlsaDefaultMixer = "default";

// Whether the wave control ("PCM", or "Master" where there is no "PCM")
// exists on `device`; `volumeControl` tells whether it has a playback volume.
bool AlsaWaveControl(const char* device, bool& volumeControl);
// Sets the wave control's playback volume from a volume word.
void AlsaSetWaveVolume(const char* device, std::uint32_t word);
// Sets the "Synth" control's playback volume from a volume word, where there is one.
void AlsaSetSynthVolume(const char* device, std::uint32_t word);

}  // namespace platform::linux_backend
