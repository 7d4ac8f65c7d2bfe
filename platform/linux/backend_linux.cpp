// The Linux backend: ties the pieces together behind platform::Backend.
#include <csignal>

#include "platform/linux/parts.h"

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
        if (!mixer_) mixer_ = linux_backend::NewLinuxMixer();
        return *mixer_;
    }
    std::unique_ptr<SequencerDevice> NewSequencer() override { return linux_backend::NewFluidSequencer(); }

private:
    std::unique_ptr<System> system_;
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
