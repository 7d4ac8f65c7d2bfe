// Scaffolding shared by the tests of the Linux backend's pieces: temporary
// folders, environment variables for a scope, and child processes that are
// waited for within a bound and reaped on every path.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A folder under /tmp, mode 700, removed with everything in it at the end.
// Its path is empty, and the test has failed, when none could be made.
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

// Sets (or, with no value, removes) an environment variable for the scope,
// and puts back what was there before.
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

// Changes to an environment: a value sets the variable, none removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// Everything in a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

struct CommandResult {
    bool finished = false;  // ended by itself within the bound
    int exitCode = -1;
    std::string out;  // its standard output
};

// Runs a program (by path or looked up on PATH) with its standard input from
// /dev/null and its standard error discarded; killed when it overruns.
CommandResult RunCommand(const std::vector<std::string>& argv, milliseconds limit = milliseconds(20000));

// How Spawn sets up a process: descriptors for its standard streams (-1:
// /dev/null; the caller's own stay open and remain the caller's to close),
// and changes to our environment for it.
struct SpawnOptions {
    int input = -1;
    int output = -1;
    int error = -1;
    Environment environment{};
};

// Starts a program (by path or looked up on PATH). It is killed when the
// test process ends, however that ends. -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options);
// The same with its standard input from `input`, and its standard output
// and error to /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& input = "/dev/null");

// Waits for the process until the deadline and kills it after; it is reaped
// either way. True when it ended by itself; `status` is its wait status then.
bool WaitOrKill(pid_t pid, Clock::time_point deadline, int& status);

// SIGCONT (a test may have frozen it), SIGTERM, a bounded wait, then
// SIGKILL; the process is always reaped. Nothing for a pid <= 0.
void Stop(pid_t pid);

}  // namespace test_support
