// Whole-process figures for bench/run.sh, each measured over several rounds
// with the commands taking turns, so that they share the machine's state:
//
//   proc_bench wall ROUNDS NAME=COMMAND...
//       wall time from start to exit of each command
//   proc_bench first-sound ROUNDS SOURCE NAME=COMMAND...
//       time from start to the first audible sample recorded from SOURCE
//       (a sound server source, the null sink's monitor), then the command is ended
//   proc_bench host-end ROUNDS HOST PLAYER...
//       a host process named HOST runs, the player plays; the time from the
//       host's end (killed and reaped) to the player's exit
//   proc_bench takeover ROUNDS HOST PLAYER...
//       a host runs and a player plays; the time from a second player's
//       start to the first one's exit
//   proc_bench crowd-cpu ROUNDS CROWD SECONDS HOST NAME=COMMAND...
//       the CPU time (user + system, ms) of each command run for SECONDS and
//       then ended with SIGTERM, among CROWD idle processes that started
//       6 s before it (lines "NAME@CROWD") and without them ("NAME@0"); a
//       host process named HOST starts after the crowd in both
//   proc_bench scan-every MS
//       reads every process's command line under /proc every MS ms, until
//       it is ended: a plain scanner to compare with
//
// A COMMAND is split at spaces. Every line of output is "NAME ms ms ms ..."
// with one figure a round; -1 is a round that failed or timed out.
#include <fcntl.h>
#include <poll.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_crowd.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Named {
    std::string name;
    std::vector<std::string> argv;
};

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

bool ParseNamed(const char* text, Named& out) {
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr || eq == text) return false;
    out.name.assign(text, eq);
    out.argv = Split(eq + 1);
    return !out.argv.empty();
}

int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits up to `limitMs` for the process to end and reaps it; false on time-out.
bool WaitExit(pid_t pid, int limitMs, Clock::time_point* endedAt = nullptr) {
    const int fd = PidFd(pid);
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, limitMs);
        if (endedAt != nullptr) *endedAt = Clock::now();
        ::close(fd);
        if (ready <= 0) return false;
    }
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, fd >= 0 ? 0 : WNOHANG);
        if (done == pid) {
            if (fd < 0 && endedAt != nullptr) *endedAt = Clock::now();
            return true;
        }
        if (done < 0 && errno != EINTR) return false;
        if (Clock::now() > deadline) return false;
        if (done == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Ends a process (TERM, then KILL) and reaps it, within a bound.
void End(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (WaitExit(pid, 3000)) return;
    ::kill(pid, SIGKILL);
    WaitExit(pid, 3000);
}

void Print(const std::string& name, const std::vector<double>& figures) {
    std::printf("%s", name.c_str());
    for (double f : figures) std::printf(" %.2f", f);
    std::printf("\n");
    std::fflush(stdout);
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---------------------------------------------------------------- wall

int Wall(int rounds, const std::vector<Named>& commands) {
    std::vector<std::vector<double>> figures(commands.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const auto start = Clock::now();
            const pid_t pid = bench::Spawn(commands[i].argv[0], commands[i].argv);
            Clock::time_point end;
            const bool ended = pid > 0 && WaitExit(pid, 10000, &end);
            if (pid > 0 && !ended) End(pid);
            figures[i].push_back(ended ? MsSince(start, end) : -1);
        }
    }
    for (std::size_t i = 0; i < commands.size(); ++i) Print(commands[i].name, figures[i]);
    return 0;
}

// ---------------------------------------------------------------- first sound

constexpr int kRate = 44100;
constexpr int kChunkFrames = 220;  // 5 ms
constexpr int kAudible = 64;       // of 32767: far above the silence of a null sink (0)

class Recorder {
public:
    explicit Recorder(const std::string& source) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = kChunkFrames * 4;
        int error = 0;
        pa_ = pa_simple_new(nullptr, "proc_bench", PA_STREAM_RECORD, source.c_str(), "first sound", &spec, nullptr,
                            &attr, &error);
        if (pa_ == nullptr) std::fprintf(stderr, "proc_bench: cannot record %s: error %d\n", source.c_str(), error);
    }
    ~Recorder() {
        if (pa_ != nullptr) pa_simple_free(pa_);
    }
    bool Ok() const { return pa_ != nullptr; }

    // Reads one chunk; true when it holds an audible sample, with the time
    // at which that sample arrived.
    bool Chunk(bool& audible, Clock::time_point& at) {
        std::int16_t samples[kChunkFrames * 2];
        int error = 0;
        if (pa_simple_read(pa_, samples, sizeof samples, &error) < 0) return false;
        const auto end = Clock::now();
        audible = false;
        for (int f = 0; f < kChunkFrames; ++f) {
            if (std::abs(samples[2 * f]) > kAudible || std::abs(samples[2 * f + 1]) > kAudible) {
                audible = true;
                const auto later = std::chrono::microseconds((kChunkFrames - f) * 1000000LL / kRate);
                at = end - std::chrono::duration_cast<Clock::duration>(later);
                return true;
            }
        }
        return true;
    }

private:
    pa_simple* pa_ = nullptr;
};

// Reads until `limitMs` of silence have passed; false on a failure.
bool DrainUntilSilent(Recorder& rec, int quietMs, int limitMs) {
    const auto start = Clock::now();
    auto quietSince = Clock::now();
    while (MsSince(start) < limitMs) {
        bool audible = false;
        Clock::time_point at;
        if (!rec.Chunk(audible, at)) return false;
        if (audible) quietSince = Clock::now();
        if (MsSince(quietSince) >= quietMs) return true;
    }
    return false;
}

int FirstSound(int rounds, const std::string& source, const std::vector<Named>& commands) {
    std::vector<std::vector<double>> figures(commands.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            Recorder rec(source);
            if (!rec.Ok()) return 1;
            if (!DrainUntilSilent(rec, 300, 5000)) {
                figures[i].push_back(-1);
                continue;
            }
            const auto start = Clock::now();
            const pid_t pid = bench::Spawn(commands[i].argv[0], commands[i].argv);
            double figure = -1;
            while (pid > 0 && MsSince(start) < 10000) {
                bool audible = false;
                Clock::time_point at;
                if (!rec.Chunk(audible, at)) break;
                if (audible) {
                    figure = MsSince(start, at);
                    break;
                }
            }
            End(pid);
            figures[i].push_back(figure);
        }
    }
    for (std::size_t i = 0; i < commands.size(); ++i) Print(commands[i].name, figures[i]);
    return 0;
}

// ---------------------------------------------------------------- the player's ends

constexpr int kSettleMs = 1500;  // the player is playing by then
constexpr int kTimerMs = 120;    // the player's timer interval

pid_t StartHost(const std::string& host) { return bench::Spawn("/bin/sleep", {host, "1000"}); }

int HostEnd(int rounds, const std::string& host, const std::vector<std::string>& player) {
    std::vector<double> figures;
    // The host ends at every phase of the player's timer alike.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phase(0, kTimerMs - 1);
    for (int r = 0; r < rounds; ++r) {
        const pid_t hostPid = StartHost(host);
        Pause(100);
        const pid_t playerPid = bench::Spawn(player[0], player);
        Pause(kSettleMs + phase(random));
        const auto start = Clock::now();
        End(hostPid);  // ended and reaped: gone from /proc
        Clock::time_point end;
        const bool ended = playerPid > 0 && WaitExit(playerPid, 5000, &end);
        if (!ended) End(playerPid);
        figures.push_back(ended ? MsSince(start, end) : -1);
    }
    Print("host-end", figures);
    return 0;
}

int Takeover(int rounds, const std::string& host, const std::vector<std::string>& player) {
    std::vector<double> figures;
    const pid_t hostPid = StartHost(host);
    Pause(100);
    pid_t old = bench::Spawn(player[0], player);
    Pause(kSettleMs);
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        const pid_t fresh = bench::Spawn(player[0], player);
        Clock::time_point end;
        const bool ended = old > 0 && WaitExit(old, 5000, &end);
        if (!ended) End(old);
        figures.push_back(ended ? MsSince(start, end) : -1);
        old = fresh;
        Pause(kSettleMs);
    }
    End(hostPid);
    if (!WaitExit(old, 3000)) End(old);
    Print("takeover", figures);
    return 0;
}

// ---------------------------------------------------------------- CPU among a crowd

constexpr int kCrowdAgeMs = 6000;  // older than any settling time of a process list

// The CPU time (ms) of a command run for `seconds` and then ended; -1 on a failure.
double CpuOfRun(const std::vector<std::string>& argv, int seconds) {
    const pid_t pid = bench::Spawn(argv[0], argv);
    if (pid < 0) return -1;
    Pause(seconds * 1000);
    ::kill(pid, SIGTERM);
    const int fd = PidFd(pid);
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) ::kill(pid, SIGKILL);
        ::close(fd);
    }
    rusage usage{};
    int status = 0;
    pid_t done;
    while ((done = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    bench::Forget(pid);
    if (done != pid) return -1;
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int CrowdCpu(int rounds, int crowdSize, int seconds, const std::string& host, const std::vector<Named>& commands) {
    std::vector<std::vector<double>> with(commands.size()), without(commands.size());
    bench::ProcessCrowd crowd;
    for (int r = 0; r < rounds; ++r) {
        for (const int size : {crowdSize, 0}) {
            bool ready = false;
            for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
                if (attempt > 0) crowd.Resize(0);  // the ids wrapped: start everything again
                ready = crowd.Resize(size) && crowd.StartHost(host);
            }
            if (!ready) {
                std::fprintf(stderr, "proc_bench: could not start %d processes and the host\n", size);
                return 1;
            }
            if (size > 0) Pause(kCrowdAgeMs);
            for (std::size_t i = 0; i < commands.size(); ++i)
                (size > 0 ? with : without)[i].push_back(CpuOfRun(commands[i].argv, seconds));
        }
    }
    crowd.Resize(0);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        Print(commands[i].name + "@" + std::to_string(crowdSize), with[i]);
        Print(commands[i].name + "@0", without[i]);
    }
    return 0;
}

int ScanEvery(int ms) {
    for (;;) {
        volatile std::size_t bytes = bench::ReadEveryCommandLine();
        (void)bytes;
        Pause(ms);
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: proc_bench wall ROUNDS NAME=COMMAND...\n"
                 "       proc_bench first-sound ROUNDS SOURCE NAME=COMMAND...\n"
                 "       proc_bench host-end ROUNDS HOST PLAYER...\n"
                 "       proc_bench takeover ROUNDS HOST PLAYER...\n"
                 "       proc_bench crowd-cpu ROUNDS CROWD SECONDS HOST NAME=COMMAND...\n"
                 "       proc_bench scan-every MS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "scan-every") {
        const int ms = std::atoi(argv[2]);
        return ms >= 1 ? ScanEvery(ms) : Usage();
    }
    if (argc < 4) return Usage();
    bench::EndStartedOnSignals();
    const std::string mode = argv[1];
    const int rounds = std::atoi(argv[2]);
    if (rounds < 1 || rounds > 1000) return Usage();
    auto named = [&](int from, std::vector<Named>& out) {
        for (int i = from; i < argc; ++i) {
            Named n;
            if (!ParseNamed(argv[i], n)) return false;
            out.push_back(n);
        }
        return !out.empty();
    };
    std::vector<Named> commands;
    if (mode == "wall") return named(3, commands) ? Wall(rounds, commands) : Usage();
    if (mode == "first-sound") {
        if (argc < 5 || !named(4, commands)) return Usage();
        return FirstSound(rounds, argv[3], commands);
    }
    if (mode == "crowd-cpu") {
        if (argc < 7 || !named(6, commands)) return Usage();
        const int crowd = std::atoi(argv[3]);
        const int seconds = std::atoi(argv[4]);
        if (crowd < 1 || crowd > 30000 || seconds < 1) return Usage();
        return CrowdCpu(rounds, crowd, seconds, argv[5], commands);
    }
    if ((mode == "host-end" || mode == "takeover") && argc >= 5) {
        const std::vector<std::string> player(argv + 4, argv + argc);
        return mode == "host-end" ? HostEnd(rounds, argv[3], player) : Takeover(rounds, argv[3], player);
    }
    return Usage();
}
