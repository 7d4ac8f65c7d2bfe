// The wave and MIDI output volumes of the Linux backend.
//
// The wave volume reaches, by default, the game's own sound: the sound
// server's streams of the running host processes, playing now or opened
// while the program runs (host_streams.h); nothing else of the desktop
// changes, and without a server nothing at all. With the wave setting
// "system" it is the default sink's volume instead, and without a server
// ALSA's "default" mixer's "PCM" (or "Master"); with "off" nothing.
//
// The MIDI volume is that of the music streams (the sequencer's output), set
// at once on the playing ones and remembered by the server for later ones;
// it is also recorded for an output this process opens later, which starts
// at it. Without a server it goes to ALSA's "Synth".
//
// A server that is there but gives no answer in time is left alone, and so
// is ALSA then: its default device may itself lead to that server. The
// calls, other than those of the host's streams, share one connection, which
// the backend lets go once the music output opens its own.
#include "platform/linux/mixer/linux_mixer.h"

#include <cstdio>

#include "platform/linux/mixer/alsa_mixer.h"
#include "platform/linux/mixer/pulse_mixer.h"
#include "platform/linux/mixer/volume_map.h"
#include "platform/linux/parts.h"
#include "platform/linux/settings.h"

namespace platform::linux_backend {

WaveTarget ParseWaveTarget(const std::optional<std::string>& value) {
    if (!value || *value == "host") return WaveTarget::Host;
    if (*value == "system") return WaveTarget::System;
    if (*value == "off") return WaveTarget::Off;
    std::fprintf(stderr,
                 "kelvorix: the wave setting \"%s\" is none of host, system and off; the wave volume goes to "
                 "the game's own sound\n",
                 value->c_str());
    std::fflush(stderr);
    return WaveTarget::Host;
}

namespace {

class ServerOrAlsaMixer final : public LinuxMixer {
public:
    explicit ServerOrAlsaMixer(MixerParts parts) : parts_(std::move(parts)), pulse_(parts_.limits) {}

    void SetWaveTargets(std::function<bool(const ProcessEntry& process)> isHost, bool playing) override {
        isHost_ = std::move(isHost);
        playing_ = playing;
    }

    bool WaveOutputCaps(bool& volumeControl) override {
        volumeControl = false;
        switch (parts_.wave) {
            case WaveTarget::Off: return false;
            case WaveTarget::Host:
                // The game's streams are looked for when the volume is set.
                volumeControl = true;
                return true;
            case WaveTarget::System: break;
        }
        bool sink = false;
        switch (pulse_.DefaultSinkExists(sink)) {
            case PulseOutcome::Done: volumeControl = sink; return sink;
            case PulseOutcome::NoServer: return AlsaWaveControl(kAlsaDefaultMixer, volumeControl);
            case PulseOutcome::GaveUp: break;
        }
        return false;
    }

    void SetWaveVolume(std::uint32_t word) override {
        switch (parts_.wave) {
            case WaveTarget::Off: return;
            case WaveTarget::System:
                if (pulse_.SetDefaultSinkVolume(word) == PulseOutcome::NoServer)
                    AlsaSetWaveVolume(kAlsaDefaultMixer, word);
                return;
            case WaveTarget::Host:
                if (!isHost_ || !parts_.processOf) return;
                if (!hosts_) {
                    HostStreamsParts parts;
                    parts.isHost = isHost_;
                    parts.processOf = parts_.processOf;
                    parts.startTimeOf = parts_.startTimeOf;
                    parts.memoryFolder = parts_.memoryFolder;
                    parts.playing = playing_;
                    parts.limits = parts_.limits;
                    hosts_ = std::make_unique<HostStreams>(std::move(parts));
                }
                hosts_->SetVolume(word);
                return;
        }
    }

    void SetMidiVolume(std::uint32_t word) override {
        if (parts_.music != nullptr)
            parts_.music->Set({ServerVolume(ChannelValue(word, ChannelSide::Left)),
                               ServerVolume(ChannelValue(word, ChannelSide::Right))});
        if (pulse_.SetMusicVolume(word) == PulseOutcome::NoServer) AlsaSetSynthVolume(kAlsaDefaultMixer, word);
    }

    void ReleaseConnection() override { pulse_.Release(); }

private:
    MixerParts parts_;
    PulseVolumes pulse_;  // one connection for every call but the host's streams
    HostTest isHost_;
    bool playing_ = false;
    std::unique_ptr<HostStreams> hosts_;  // made by the first wave volume for the host
};

}  // namespace

std::unique_ptr<LinuxMixer> NewLinuxMixer(MixerParts parts) {
    return std::make_unique<ServerOrAlsaMixer>(std::move(parts));
}

}  // namespace platform::linux_backend
