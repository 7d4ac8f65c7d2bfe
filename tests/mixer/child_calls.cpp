/*
 * Runs single mixer calls by name in a separate process and brings back what they did. RunInChild
 * puts the name into an environment variable, starts the running binary again through
 * /proc/self/exe and waits up to the limit; in the new process RunChildCall looks the name up, and
 * its number becomes the exit code. What the call printed comes back through a temporary file that
 * takes the child's standard error stream.
 */
#include "child_calls.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "platform/linux/mixer/alsa_mixer.h"
#include "platform/linux/mixer/linux_mixer.h"
#include "platform/linux/mixer/pulse_mixer.h"
#include "platform/linux/parts.h"

namespace mixer_test {

namespace lb = platform::linux_backend;

namespace {

// The mixer whose wave volume is the default output's.
std::unique_ptr<platform::Mixer> SystemMixer() {
    lb::MixerParts parts;
    parts.wave = lb::WaveTarget::System;
    return lb::NewLinuxMixer(std::move(parts));
}

}  // namespace

int RunChildCall(const std::string& name) {
    // Results have to fit the 8 bits of an exit code and stay clear of 255, which stands for an
    // unknown name.
    static const std::map<std::string, std::function<int()>> calls = {
        // The sound-server side's own verdict: reached, no server, or given up.
        {"pulse-outcome", [] { return static_cast<int>(lb::PulseSetDefaultSinkVolume(0)); }},
        // Bit 0: a wave output; bit 1: it has a volume control.
        {"caps",
         [] {
             bool volumeControl = false;
             const bool found = SystemMixer()->WaveOutputCaps(volumeControl);
             return (found ? 1 : 0) | (volumeControl ? 2 : 0);
         }},
        {"wave",
         [] {
             SystemMixer()->SetWaveVolume(0x66666666);
             return 0;
         }},
        // The wave volume for the host, every stream's process taken for a host's.
        {"wave-host",
         [] {
             lb::MixerParts parts;
             parts.wave = lb::WaveTarget::Host;
             parts.processOf = [](std::uint32_t pid) {
                 return std::optional<platform::ProcessEntry>({pid, "quest.exe"});
             };
             auto mixer = lb::NewLinuxMixer(std::move(parts));
             mixer->SetWaveTargets([](const platform::ProcessEntry&) { return true; }, false);
             bool volumeControl = false;
             if (mixer->WaveOutputCaps(volumeControl) && volumeControl) mixer->SetWaveVolume(0x66666666);
             return 0;
         }},
        {"midi",
         [] {
             SystemMixer()->SetMidiVolume(0x66006600);
             return 0;
         }},
        {"alsa-missing-device",
         [] {
             // Starts as true on purpose: the result is 0 only if the call both finds nothing and
             // clears the flag itself.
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

ChildResult RunInChild(const std::string& call, const test_support::Environment& env, milliseconds limit) {
    using test_support::Clock;
    ChildResult result;
    test_support::Environment changes = env;
    // Set after the copy, so it wins over an entry of the same name in env.
    changes[kChildCallVariable] = call;
    char errPath[] = "/tmp/kelvorix-mixer-stderr.XXXXXX";
    const int errFd = mkostemp(errPath, O_CLOEXEC);
    // A failure here leaves the defaults: not finished, code -1.
    if (errFd < 0) return result;
    const auto start = Clock::now();
    const pid_t pid =
        test_support::Spawn({"/proc/self/exe"}, test_support::SpawnOptions{.error = errFd, .environment = changes});
    close(errFd);
    if (pid > 0) {
        int status = 0;
        // A child ended by a signal counts as not finished, even within the limit, so its code
        // stays -1.
        result.finished = test_support::WaitOrKill(pid, start + limit, status) && WIFEXITED(status);
        result.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (result.finished) result.code = WEXITSTATUS(status);
    }
    // Read after the wait, so that the text is whole. A failed start comes through here too, so
    // the file is removed either way.
    result.stderrText = test_support::ReadFile(errPath);
    unlink(errPath);
    return result;
}

}  // namespace mixer_test
