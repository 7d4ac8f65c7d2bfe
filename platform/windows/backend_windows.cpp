// The Windows backend: ties the pieces together behind platform::Backend.
#include <set>
#include <string>

#include "platform/windows/parts.h"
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
        if (!mixer_) mixer_ = windows_backend::NewWinmmMixer();
        return *mixer_;
    }
    std::unique_ptr<SequencerDevice> NewSequencer() override {
        return windows_backend::NewMciSequencer([this](const std::string& line) {
            if (!noticesGiven_.insert(line).second) return;
            system_->WriteDiagnostic(line);
        });
    }

private:
    std::unique_ptr<System> system_;
    std::unique_ptr<Windowing> windowing_;
    std::unique_ptr<Mixer> mixer_;
    std::set<std::string> noticesGiven_;  // each notice of the sequencer is written once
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
