// Helpers of the sequencer's tests: temporary folders, bounded commands, the
// environment, WAV files, and a private sound server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace seq_test {

using std::chrono::milliseconds;

// A folder under /tmp, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets (or, with no value, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

struct CommandResult {
    bool finished = false;  // ended by itself within the bound
    int exitCode = -1;
    std::string out;
};
// Runs a program (by path or on PATH), standard error discarded; killed when it overruns.
CommandResult RunCommand(const std::vector<std::string>& argv, milliseconds limit = milliseconds(20000));

bool HaveMido();
// The song length python3-mido reads; fails the test when it cannot.
double MidoLengthMs(const std::string& path);

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t frames() const { return channels ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};
// Reads a 16-bit PCM WAV whose header sizes match the file; `why` tells what is wrong.
bool ReadWav(const std::string& path, Wav& wav, std::string& why);
// The largest absolute sample between two times (clamped to the file).
int Peak(const Wav& wav, double fromMs, double toMs);
// The time of the first sample above `threshold` at or after `fromMs`; negative when none.
double FirstSoundMs(const Wav& wav, int threshold, double fromMs = 0);

// A sound server of our own with a null sink "out", reached through the
// environment for as long as it lives, and with a state folder of its own.
class PrivatePulse {
public:
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Ends the server at once (SIGKILL), as if it crashed.
    void Kill();
    struct SinkInput {
        std::string index;
        std::string volume;                   // the "Volume:" line as pactl prints it
        std::vector<std::string> properties;  // "key = \"value\"" lines
    };
    // Every playback stream on the server.
    std::vector<SinkInput> SinkInputs();

private:
    TempDir dir_;
    std::optional<ScopedEnv> runtime_;
    std::optional<ScopedEnv> server_;
    pid_t pid_ = -1;
};

bool HavePulseaudio();

}  // namespace seq_test
