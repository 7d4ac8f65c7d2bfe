// The wave volume on the host's own sound: the sound server's playback
// streams whose client is a host process.
//
// The first call connects, asks the server for its stream events, then sets
// every host stream that plays now and waits (bounded) until the server has
// done so. From then on a stream that a host opens is set as soon as the
// server announces it, for as long as this object lives, to the level last
// asked for by any copy (a volume-only start while this copy plays included).
// The connection is served by a thread of its own (libpulse's threaded main
// loop), which sleeps in its poll between events: nothing of it runs on the
// caller's thread between calls, and nothing asks the server at intervals.
//
// The server remembers a stream's volume for the later streams of the same
// key (stream-restore, or WirePlumber's memory behind PipeWire's pulse
// server). What it remembered before any copy changed a key is kept in the
// wave memory of the user's session (wave_memory.h) and handed from copy to
// copy; the copy whose end leaves no other copy that changed the game's
// volume puts it back, and, when it played, sets the game's streams still
// open back to where they were. A copy that cannot reach the server then
// leaves the memory for the next copy to finish.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/mixer/pulse_mixer.h"
#include "platform/value_types.h"

namespace platform::linux_backend {

// Whether a process is a host's, by the rule of the host watch.
using HostTest = std::function<bool(const ProcessEntry& process)>;
// A running process as a process snapshot gives it.
using ProcessOf = std::function<std::optional<ProcessEntry>(std::uint32_t processId)>;

struct HostStreamsParts {
    HostTest isHost;
    ProcessOf processOf;
    // The start time of a running process (to tell a copy that still runs
    // from one that ended); nothing when it has ended.
    std::function<std::optional<std::uint64_t>(std::uint32_t processId)> startTimeOf;
    // The folder of the wave memory; empty: this object's own memory alone.
    std::string memoryFolder;
    // True for a copy that plays: at its end the game's open streams go back.
    bool playing = false;
    // The copy this object speaks for, by its process id; this process by default.
    std::uint32_t copyProcess = 0;
    PulseLimits limits;
};

class HostStreams {
public:
    // `isHost` and `processOf` are called on the connection's thread.
    explicit HostStreams(HostStreamsParts parts);
    // Puts back what is the last copy's to put back (see above).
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
