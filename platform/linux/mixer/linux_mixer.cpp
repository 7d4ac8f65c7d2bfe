// The wave and MIDI output volumes of the Linux backend.
//
// With a sound server, the wave volume is the default sink's volume and the
// MIDI volume is that of the music streams (the sequencer's output), set at
// once on the playing ones and remembered by the server for later ones.
// Without a server, both go to ALSA's "default" mixer: the wave volume to
// "PCM" (or "Master"), the MIDI volume to "Synth". A server that is there but
// gives no answer in time is left alone, and so is ALSA then: its default
// device may itself lead to that server. The calls share one connection.
#include "platform/linux/mixer/alsa_mixer.h"
#include "platform/linux/mixer/pulse_mixer.h"
#include "platform/linux/parts.h"

namespace platform::linux_backend {

namespace {

class LinuxMixer final : public Mixer {
public:
    bool WaveOutputCaps(bool& volumeControl) override {
        volumeControl = false;
        bool sink = false;
        switch (pulse_.DefaultSinkExists(sink)) {
            case PulseOutcome::Done:
                volumeControl = sink;
                return sink;
            case PulseOutcome::NoServer: return AlsaWaveControl(kAlsaDefaultMixer, volumeControl);
            case PulseOutcome::GaveUp: break;
        }
        return false;
    }

    void SetWaveVolume(std::uint32_t word) override {
        if (pulse_.SetDefaultSinkVolume(word) == PulseOutcome::NoServer)
            AlsaSetWaveVolume(kAlsaDefaultMixer, word);
    }

    void SetMidiVolume(std::uint32_t word) override {
        if (pulse_.SetMusicVolume(word) == PulseOutcome::NoServer) AlsaSetSynthVolume(kAlsaDefaultMixer, word);
    }

private:
    PulseVolumes pulse_;  // one connection for every call
};

}  // namespace

std::unique_ptr<Mixer> NewLinuxMixer() { return std::make_unique<LinuxMixer>(); }

}  // namespace platform::linux_backend
