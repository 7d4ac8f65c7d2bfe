// The wave volume on the host's own sound: the sound server's playback
// streams whose client runs a host executable.
//
// The first call connects, asks the server for its stream events, then sets
// every host stream that plays now and waits (bounded) until the server has
// done so. From then on a stream that a host opens is set as soon as the
// server announces it, for as long as this object lives. The connection is
// served by a thread of its own (libpulse's threaded main loop), which sleeps
// in its poll between events: nothing of it runs on the caller's thread
// between calls, and nothing asks the server at intervals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/mixer/pulse_mixer.h"

namespace platform::linux_backend {

// Whether a process's executable (as a process snapshot names it) is a host's.
using HostTest = std::function<bool(const std::string& exeFile)>;
// The executable of a running process, as a process snapshot names it.
using ExecutableOf = std::function<std::optional<std::string>(std::uint32_t processId)>;

class HostStreams {
public:
    // `isHost` and `exeOf` are called on the connection's thread.
    HostStreams(HostTest isHost, ExecutableOf exeOf, const PulseLimits& limits = {});
    ~HostStreams();
    HostStreams(const HostStreams&) = delete;
    HostStreams& operator=(const HostStreams&) = delete;

    // Sets the volume of the host streams playing now and of those opened
    // from now on. NoServer when no server answers; GaveUp when one did not
    // serve in time.
    PulseOutcome SetVolume(std::uint32_t word);

    // How many streams were set so far (one stream may count more than once).
    int StreamsSet() const;

    struct Link;

private:
    std::unique_ptr<Link> link_;
};

}  // namespace platform::linux_backend
