#include "child_calls.h"

#include <functional>
#include <map>

#include "platform/linux/mixer/alsa_mixer.h"
#include "platform/linux/mixer/pulse_mixer.h"
#include "platform/linux/parts.h"

namespace mixer_test {

namespace lb = platform::linux_backend;

int RunChildCall(const std::string& name) {
    static const std::map<std::string, std::function<int()>> calls = {
        // The sound-server side's own verdict: reached, no server, or given up.
        {"pulse-outcome", [] { return static_cast<int>(lb::PulseSetDefaultSinkVolume(0)); }},
        // Bit 0: a wave output; bit 1: it has a volume control.
        {"caps",
         [] {
             bool volumeControl = false;
             const bool found = lb::NewLinuxMixer()->WaveOutputCaps(volumeControl);
             return (found ? 1 : 0) | (volumeControl ? 2 : 0);
         }},
        {"wave",
         [] {
             lb::NewLinuxMixer()->SetWaveVolume(0x66666666);
             return 0;
         }},
        {"midi",
         [] {
             lb::NewLinuxMixer()->SetMidiVolume(0x66006600);
             return 0;
         }},
        {"alsa-missing-device",
         [] {
             bool volumeControl = true;
             const bool found = lb::AlsaWaveControl("kelvorix-no-such-device", volumeControl);
             lb::AlsaSetWaveVolume("kelvorix-no-such-device", 0x66666666);
             lb::AlsaSetSynthVolume("kelvorix-no-such-device", 0x66006600);
             return (found ? 1 : 0) | (volumeControl ? 2 : 0);
         }},
    };
    const auto it = calls.find(name);
    return it == calls.end() ? 255 : it->second();
}

}  // namespace mixer_test
