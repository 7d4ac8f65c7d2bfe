// The Windows backend: ties the pieces together behind platform::Backend.
#include <set>
#include <string>

#include "platform/windows/parts.h"
#include "platform/windows/sequencer/shared_music_level.h"
#include "platform/windows/system/win32_files.h"
#include "platform/windows/win32.h"

namespace platform {

namespace {

class WindowsBackend final : public Backend {
public:
    WindowsBackend() : system_(windows_backend::NewWin32System()) {}

    System& system() override { return *system_; }
    // The windows and the mixer are reached only when first needed.
    Windowing& windowing() override {
        if (!windowing_) windowing_ = windows_backend::NewWin32Windowing();
        return *windowing_;
    }
    Mixer& mixer() override {
        if (!mixer_) mixer_ = windows_backend::NewWinmmMixer(music_.get());
        return *mixer_;
    }
    // FluidSynth plays wherever a SoundFont is found (unless the audio
    // setting asks for MCI); else the MCI sequencer, through the system's
    // MIDI mapper.
    std::unique_ptr<SequencerDevice> NewSequencer() override {
        const std::string folder = windows_backend::FolderPart(system_->ExecutablePath());
        const Settings& settings = windows_backend::WindowsSettings(folder);
        const std::optional<std::string> audio = settings.Get("audio");
        const bool mciAsked = audio && *audio == "mci";
        if (!mciAsked) {
            const auto places = windows_backend::WindowsSoundFontPlaces(settings, folder);
            if (!sequencer::ChooseSoundFont(places).path.empty())
                return windows_backend::NewFluidSequencer(settings, folder, music_.get());
        }
        auto notice = [this](const std::string& line) {
            if (!noticesGiven_.insert(line).second) return;
            system_->WriteDiagnostic(line);
        };
        // Without a SoundFont, and without a MIDI output device behind MCI, nothing can sound.
        if (mciAsked) return windows_backend::NewMciSequencer(notice);
        return windows_backend::NewMciSequencer(notice, [this] { ShowNothingSounds(); });
    }

private:
    // Once, where a player sees it: a box that stays until it is closed or
    // the program ends (with its host).
    void ShowNothingSounds() {
        if (nothingSoundsShown_) return;
        nothingSoundsShown_ = true;
        if (windowing().Available()) windowing().OpenBox("Kelvorix", kNothingSounds, BoxIcon::Information);
    }

    static constexpr char kNothingSounds[] =
        "The music cannot be heard: no SoundFont was found for the synthesizer, and no MIDI output device is "
        "installed.\n\nPut kelvorix.sf2 (from the Kelvorix ZIP) beside kelvorix.exe.";

    std::unique_ptr<System> system_;
    std::unique_ptr<Windowing> windowing_;
    std::unique_ptr<Mixer> mixer_;
    std::set<std::string> noticesGiven_;  // each notice of the sequencer is written once
    // The MIDI volume, from the mixers of every copy to the synthesizer's output.
    std::unique_ptr<sequencer::MusicLevel> music_ = windows_backend::NewSharedMusicLevel();
    bool nothingSoundsShown_ = false;
};

}  // namespace

// The arguments come from the command line itself (GetCommandLineW, and
// GetCommandLineA for the host's bytes), split by the system's rules, and
// argument 0 from the running module.
void InstallSystemBackend(int, char**) {
    // A file test on an empty drive must not stop the program with a system dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    static WindowsBackend backend;
    InstallBackend(&backend);
}

}  // namespace platform
