// The Linux backend: ties the pieces together behind platform::Backend.
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/linux/mixer/linux_mixer.h"
#include "platform/linux/parts.h"
#include "platform/linux/settings.h"
#include "platform/linux/system/proc_list.h"
#include "platform/linux/system/slot_file.h"

namespace platform {

namespace {

// Set by the termination signals' handler, read by the program's loop.
volatile std::sig_atomic_t g_terminationRequested = 0;
// How long an orderly end may take before the process ends as the signal
// would have ended it.
constexpr unsigned kOrderlyEndSeconds = 5;

// Only notes the request: the loop ends, and the program with it, in order
// (the music fades, the game's volume is put back). Should the loop not come
// round in time, the alarm ends the process.
void OnTerminationSignal(int) {
    g_terminationRequested = 1;
    ::alarm(kOrderlyEndSeconds);
}

void CatchTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // A second signal ends the process at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        // A signal the starting process chose to ignore stays ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

// The process `pid` as a snapshot gives it, from a process table of the
// mixer's own (it is asked on the mixer's thread).
std::optional<ProcessEntry> ProcessOf(linux_backend::ProcessTable& table, std::uint32_t pid) {
    int error = 0;
    const auto snapshot = table.Snapshot(error);
    if (!snapshot) return std::nullopt;
    ProcessEntry entry;
    for (bool more = snapshot->First(entry); more; more = snapshot->Next(entry))
        if (entry.processId == pid) return entry;
    return std::nullopt;
}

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
            parts.processOf = [this](std::uint32_t pid) { return ProcessOf(mixerProcesses_, pid); };
            parts.startTimeOf = [](std::uint32_t pid) -> std::optional<std::uint64_t> {
                std::uint64_t start = 0;
                if (linux_backend::ReadProcessStartTime("/proc", pid, start)) return start;
                return std::nullopt;
            };
            if (parts.wave == linux_backend::WaveTarget::Host)
                parts.memoryFolder =
                    linux_backend::UserSlotFolder(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), ::geteuid());
            mixer_ = linux_backend::NewLinuxMixer(std::move(parts));
        }
        return *mixer_;
    }
    // The volumes are set by now: the mixer's connection goes before the
    // music's own is made, so that the copy never holds both (each maps the
    // server's memory pools, 256 MB of address space).
    std::unique_ptr<SequencerDevice> NewSequencer() override {
        if (mixer_) mixer_->ReleaseConnection();
        return linux_backend::NewFluidSequencer(&music_);
    }

private:
    std::unique_ptr<System> system_;
    sequencer::MusicLevel music_;  // the MIDI volume, from the mixer to the music output
    linux_backend::ProcessTable mixerProcesses_{"/proc"};
    std::unique_ptr<Windowing> windowing_;
    std::unique_ptr<linux_backend::LinuxMixer> mixer_;
};

}  // namespace

bool linux_backend::TerminationRequested() { return g_terminationRequested != 0; }

void InstallSystemBackend(int argc, char** argv) {
    // A sound server or display that goes away must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    CatchTerminationSignals();
    static LinuxBackend backend(argc, argv);
    InstallBackend(&backend);
}

}  // namespace platform
