// The Linux side of the sequencer device: the settings of the environment
// and kelvorix.conf, the SoundFont places of a Linux system, and the sound
// server's stream as the default output, with ALSA behind it.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <memory>

#include "platform/linux/parts.h"
#include "platform/linux/quiet_alsa.h"
#include "platform/linux/sequencer/pulse_output.h"
#include "platform/linux/sequencer/soundfont_places.h"
#include "platform/linux/settings.h"
#include "platform/sequencer/sequencer_device.h"

namespace platform::linux_backend {

namespace {

using sequencer::AudioSetting;

constexpr std::chrono::milliseconds kServerLimit{2000};
// A server looked for again (after it went away, or when none answered at
// the start) is given less: the audio thread waits meanwhile.
constexpr std::chrono::milliseconds kServerAgainLimit{300};

std::string NoOutputText(const std::string& tried) { return "No audio output could be opened (tried " + tried + ")"; }

class LinuxSequencerSystem final : public sequencer::SequencerSystem {
public:
    std::optional<std::string> Setting(std::string_view key) const override { return linux_backend::Setting(key); }

    std::vector<sequencer::SoundFontPlace> SoundFontPlaces() const override {
        return linux_backend::SoundFontPlaces(ProcessSettings(), sequencer::LibraryDefaultSoundFont());
    }

    Output OpenOutput(const AudioSetting& setting, std::optional<sequencer::StereoVolume> volume,
                      const DriverStart& startDriver, std::string& error) const override {
        Output output;
        switch (setting.kind) {
            case AudioSetting::Kind::Pulse:
                output.block = sequencer::ConnectPulseOutput(kServerLimit, true, volume);
                output.corked = true;
                // A server that starts later still gets the music.
                output.pending = !output.block;
                break;
            case AudioSetting::Kind::Default:
                output.block = sequencer::ConnectPulseOutput(kServerLimit, true, volume);
                output.corked = true;
                if (!output.block) {
                    // Our own message says what failed; ALSA's lines about each
                    // card it looked for would only bury it.
                    QuietAlsaErrors quiet;
                    output.driver = startDriver("alsa");
                    // Without a card either, the server may still come.
                    output.pending = !output.driver;
                }
                break;
            default:
                output.driver = true;
                if (!startDriver(setting.value)) error = NoOutputText(setting.value);
                break;
        }
        return output;
    }

    std::unique_ptr<sequencer::BlockOutput> ReopenOutput(std::optional<sequencer::StereoVolume> volume,
                                                         bool corked) const override {
        return sequencer::ConnectPulseOutput(kServerAgainLimit, corked, volume);
    }

    std::string OutputName() const override { return "the sound server"; }

    void EnterAudioThread() const override {
        // A write to a vanished sound server must not raise SIGPIPE here.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    }
};

}  // namespace

std::unique_ptr<SequencerDevice> NewFluidSequencer(const sequencer::MusicLevel* music) {
    return sequencer::NewFluidSequencer(std::make_unique<LinuxSequencerSystem>(), music);
}

}  // namespace platform::linux_backend
