// The Linux backend: ties the pieces together behind platform::Backend.
#include <csignal>

#include "platform/linux/mixer/linux_mixer.h"
#include "platform/linux/parts.h"
#include "platform/linux/settings.h"
#include "platform/linux/system/proc_list.h"

namespace platform {

namespace {

class LinuxBackend : public Backend {
public:
    LinuxBackend(int argc, char** argv) : system_(linux_backend::NewPosixSystem(argc, argv)) {}

    System& system() override { return *system_; }
    // The display and the mixer are reached only when first needed.
    Windowing& windowing() override {
        if (!windowing_) windowing_ = linux_backend::NewX11Windowing();
        return *windowing_;
    }
    Mixer& mixer() override {
        if (!mixer_) {
            linux_backend::MixerParts parts;
            parts.wave = linux_backend::ParseWaveTarget(linux_backend::Setting("wave"));
            parts.music = &music_;
            parts.exeOf = [](std::uint32_t pid) -> std::optional<std::string> {
                std::string exeFile;
                const auto watch = linux_backend::WatchProc("/proc", pid);
                if (watch && watch->Running(exeFile)) return exeFile;
                return std::nullopt;
            };
            mixer_ = linux_backend::NewLinuxMixer(std::move(parts));
        }
        return *mixer_;
    }
    std::unique_ptr<SequencerDevice> NewSequencer() override { return linux_backend::NewFluidSequencer(&music_); }

private:
    std::unique_ptr<System> system_;
    sequencer::MusicLevel music_;  // the MIDI volume, from the mixer to the music output
    std::unique_ptr<Windowing> windowing_;
    std::unique_ptr<Mixer> mixer_;
};

}  // namespace

void InstallSystemBackend(int argc, char** argv) {
    // A sound server or display that goes away must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    static LinuxBackend backend(argc, argv);
    InstallBackend(&backend);
}

}  // namespace platform
