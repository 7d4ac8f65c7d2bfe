// Processes that a benchmark starts and ends: a crowd of idle processes and
// a host process that starts after them, so that a walk of /proc in id order
// reaches the host last.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Starts `program` with the given argument vector (argv[0] included);
// standard input and output go to /dev/null. Returns the id, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& argv);

// Ends every process started here when SIGINT, SIGTERM or SIGHUP ends the
// benchmark.
void EndStartedOnSignals();

// A process started here that was reaped: a signal no longer ends it.
void Forget(pid_t pid);

// Kills and reaps every process in `pids`, then clears it.
void KillAll(std::vector<pid_t>& pids);

// Runs a program to its end with its output discarded; its exit status, or -1.
int RunToEnd(const std::string& program, const std::vector<std::string>& argv);

class ProcessCrowd {
public:
    ProcessCrowd() = default;
    ProcessCrowd(const ProcessCrowd&) = delete;
    ProcessCrowd& operator=(const ProcessCrowd&) = delete;
    ~ProcessCrowd();

    // Makes the crowd exactly `count` idle processes (sleep) with rising ids,
    // ending the host first when the crowd has to change.
    bool Resize(int count);
    int Size() const { return static_cast<int>(crowd_.size()); }

    // Starts the host, named `exeName` in its command line, after the crowd;
    // false when its id is not above every id of the crowd (the ids wrapped).
    bool StartHost(const std::string& exeName);
    void EndHost();
    bool HostRunning() const { return host_ > 0; }

private:
    std::vector<pid_t> crowd_;
    pid_t host_ = -1;
};

// The number of numeric entries in /proc.
int CountProcesses();

// Every process's command line under /proc read once, as a plain scan does;
// the number of bytes read.
std::size_t ReadEveryCommandLine();

}  // namespace bench
