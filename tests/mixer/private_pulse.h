// A private sound server for the mixer's tests, and the tools around it.
//
// The server runs with a null sink "out" in a runtime folder of its own under
// /tmp (mode 700); the test process's environment points at it while the
// server lives, so that libpulse, pactl, pacat and ALSA's pulse plugin all
// reach that server and no other. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mixer_test {

using std::chrono::milliseconds;

struct CommandResult {
    bool finished = false;  // ended by itself within the bound
    int exitCode = -1;
    std::string out;        // its standard output
};

// Runs a program (looked up on PATH) with its standard error discarded.
CommandResult RunCommand(const std::vector<std::string>& argv, milliseconds limit = milliseconds(10000));

// What a call of child_calls.h gave back.
struct ChildResult {
    bool finished = false;  // returned within the bound (else it was killed)
    int code = -1;          // its result
    std::string stderrText; // everything it wrote to the standard error stream
    milliseconds took{0};
};

// Runs a named call of child_calls.h in a new process, with `env` added to
// (or, for empty values, removed from) its environment. The process is
// killed when it overruns the bound.
ChildResult RunInChild(const std::string& call, const std::map<std::string, std::string>& env,
                       milliseconds limit);

// A folder under /tmp, mode 700, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    // Makes a subfolder (mode 700) and gives its path.
    std::string Sub(const std::string& name) const;

private:
    std::string path_;
};

struct SinkInput {
    std::uint32_t index = 0;
    std::string sink;                       // the index of its sink, as text
    std::vector<std::uint32_t> volume;      // per channel, raw server values
    bool muted = false;
    std::map<std::string, std::string> properties;
};

class PrivatePulse {
public:
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool running() const { return ready_; }
    pid_t pid() const { return pid_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    const TempFolder& folder() const { return folder_; }

    // pactl against this server; the output of a successful run, else fails the test.
    std::string Pactl(const std::vector<std::string>& args);
    // Per-channel raw volumes of a sink, in its channel order.
    std::vector<std::uint32_t> SinkVolume(const std::string& sink);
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
    std::map<std::string, std::string> savedEnv_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::vector<pid_t> streams_;
};

// Starts a process with stdin from `input` and stdout and stderr to /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& input = "/dev/null");
// SIGTERM, a bounded wait, then SIGKILL; always reaps the process.
void Stop(pid_t pid);

}  // namespace mixer_test
