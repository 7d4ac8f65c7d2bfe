/*
 * Starts idle sleep processes and one host process for benchmarks, then kills and reaps them.
 * Spawn enters each child in the Started table and Forget takes it out once it is reaped; in
 * between, the handler set by EndStartedOnSignals can kill it from there. ProcessCrowd builds on
 * this: Resize starts the crowd, then StartHost adds the host, and both check that ids rise. A
 * change of the crowd's size therefore ends the host, which has to be started again. The two
 * readers of /proc at the end share none of this state.
 */
#include "bench/process_crowd.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace bench {

namespace {

constexpr const char* kIdleProgram = "/bin/sleep";
constexpr const char* kIdleTime = "100000";

// Every process started here, so that a signal that ends the benchmark ends
// them too (kill is safe in a signal handler).
constexpr int kMaxStarted = 32768;
// Zero marks a free slot. The signal handler reads the table, hence volatile.
volatile pid_t Started[kMaxStarted];

void Remember(pid_t pid) {
    for (auto& slot : Started) {
        if (slot == 0) {
            slot = pid;
            return;
        }
    }
}

extern "C" void EndStartedAndExit(int signal) {
    for (auto& slot : Started) {
        // Free slots must be skipped: kill with id 0 would signal the benchmark's own process
        // group.
        if (slot > 0) ::kill(slot, SIGKILL);
    }
    ::_exit(128 + signal);
}

}  // namespace

void Forget(pid_t pid) {
    for (auto& slot : Started) {
        if (slot == pid) {
            slot = 0;
            return;
        }
    }
}

void EndStartedOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, EndStartedAndExit);
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // A name without a slash, such as "pgrep", is looked up in PATH. Failure comes back as the
    // return value, not in errno.
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    Remember(pid);
    return pid;
}

void KillAll(std::vector<pid_t>& pids) {
    // All are signalled before the first wait, so that they die side by side rather than one after
    // another.
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        Forget(pid);
    }
    pids.clear();
}

int RunToEnd(const std::string& program, const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(program, argv);
    if (pid < 0) return -1;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    Forget(pid);
    // Any normal exit counts as a run: pgrep's 1 for "no match" is returned as 1, while death by a
    // signal gives -1.
    return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessCrowd::~ProcessCrowd() {
    EndHost();
    KillAll(crowd_);
}

bool ProcessCrowd::Resize(int count) {
    if (Size() == count) return true;
    EndHost();
    KillAll(crowd_);
    // Ids rise until they wrap at the system's limit; a crowd that wrapped
    // is started again from the low ids, so that its ids rise throughout.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool wrapped = false;
        for (int i = 0; i < count && !wrapped; ++i) {
            const pid_t pid = Spawn(kIdleProgram, {"sleep", kIdleTime});
            if (pid < 0) return false;
            // With 32700 as the last id, a new 310 means a wrap. It still joins the crowd, so that
            // KillAll ends it too.
            wrapped = !crowd_.empty() && pid < crowd_.back();
            crowd_.push_back(pid);
        }
        if (!wrapped) return true;
        KillAll(crowd_);
    }
    return false;
}

bool ProcessCrowd::StartHost(const std::string& exeName) {
    EndHost();
    const pid_t highest = crowd_.empty() ? 0 : crowd_.back();
    // Only argv[0] carries the host's name; the program run is still sleep.
    host_ = Spawn(kIdleProgram, {exeName, kIdleTime});
    if (host_ < 0) return false;
    if (host_ > highest) return true;
    EndHost();  // the ids wrapped: the crowd has to start again
    return false;
}

void ProcessCrowd::EndHost() {
    if (host_ <= 0) return;
    std::vector<pid_t> one{host_};
    KillAll(one);
    host_ = -1;
}

int CountProcesses() {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return 0;
    int count = 0;
    while (const dirent* item = ::readdir(dir)) {
        if (item->d_name[0] >= '1' && item->d_name[0] <= '9') ++count;
    }
    ::closedir(dir);
    return count;
}

std::size_t ReadEveryCommandLine() {
    std::size_t bytes = 0;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return 0;
    char buffer[4096];
    while (const dirent* item = ::readdir(dir)) {
        if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + item->d_name + "/cmdline";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes += static_cast<std::size_t>(n);
        ::close(fd);
    }
    ::closedir(dir);
    return bytes;
}

}  // namespace bench
