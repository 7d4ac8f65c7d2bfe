// A private sound server for the tests, and the tools around it.
//
// The server runs with a null sink "out" (the default sink) in a runtime
// folder of its own under /tmp (mode 700), with a home and a state folder of
// its own: what it remembers (stream volumes above all) must not reach the
// user's other servers, nor come from them. The test process's environment
// points at it for as long as the server lives, so that libpulse, pactl,
// pacat and ALSA's pulse plugin all reach that server and no other. Every
// wait is bounded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace test_support {

// A playback stream on the server, as pactl lists it.
struct SinkInput {
    std::uint32_t index = 0;
    std::string sink;                   // the index of its sink, as text
    std::vector<std::uint32_t> volume;  // per channel, raw server values
    std::string volumeText;             // the volume as pactl prints it, percentages and all
    bool muted = false;
    std::map<std::string, std::string> properties;
};

class PrivatePulse {
public:
    // Fails the test when the server does not come up; running() tells.
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    // Ends the server at once (SIGKILL), as if it crashed.
    void Kill();
    // Starts the server again (after Kill) in the same folders.
    void Start();

    // pactl against this server; the output of a successful run, else fails the test.
    std::string Pactl(const std::vector<std::string>& args);
    // Per-channel raw volumes of a sink, in its channel order.
    std::vector<std::uint32_t> SinkVolume(const std::string& sink);
    // Every playback stream on the server.
    std::vector<SinkInput> SinkInputs();
    // The stream of that index; fails the test when there is none.
    SinkInput Stream(std::uint32_t index);
    // The index of a sink, as pactl prints it; empty when there is none.
    std::string SinkIndex(const std::string& sink);

    // Starts pacat playing silence under that client name (on `sink`, or
    // where the server puts it when empty; in stereo, or in the channel map
    // given) and waits until its stream shows. Returns the stream's index; the
    // stream ends with this object.
    std::uint32_t StartStream(const std::string& clientName, const std::string& sink = "out",
                              const std::string& channelMap = "");
    void StopStreams();

private:
    TempFolder folder_;
    std::string runtimeDir_;
    std::list<ScopedEnv> env_;
    pid_t pid_ = -1;
    std::vector<pid_t> streams_;
};

// Whether pulseaudio and pactl are installed.
bool HavePulseaudio();

}  // namespace test_support
