/*
 * Gives tests their temporary folders, scoped environment variables, whole-file reads and child
 * processes. Both other ways of starting a child go through the Spawn that takes options:
 * RunCommand hands it the write end of a pipe, the second Spawn an opened input file. Waiting goes
 * through WaitOrKill, which RunCommand and Stop call with a deadline. A pid from Spawn stays the
 * caller's to collect by one of these two waiting functions. The two classes do their work in
 * constructor and destructor, so their effect lasts as long as the object.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

// The null-terminated array of pointers that exec takes; valid while `strings` is.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    // exec takes pointers to non-const but does not write through them, hence the cast.
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Our environment with the changes made, as "NAME=value" entries.
std::vector<std::string> EnvironmentWith(const Environment& changes) {
    // Keyed by name, so a change replaces the inherited value instead of adding a second entry:
    // HOME=/a inherited and HOME=/b in the changes give HOME=/b alone.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The first '=' ends the name, so "A=b=c" is A with the value "b=c". An entry without one
        // is left out.
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

TempFolder::TempFolder() {
    // An array and not a literal, because mkdtemp writes the chosen name over the X's.
    char templ[] = "/tmp/kelvorix-test.XXXXXX";
    if (::mkdtemp(templ) != nullptr)
        path_ = templ;  // mkdtemp makes it mode 700
    else
        ADD_FAILURE() << "no temporary folder could be made";
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    // With an error code remove_all reports a file it cannot remove there instead of throwing out
    // of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::Sub(const std::string& name) const {
    const std::string sub = path_ + "/" + name;
    ::mkdir(sub.c_str(), 0700);
    return sub;
}

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(name) {
    // Copied into a string, because the pointer from getenv may not survive the setenv below. A
    // variable that was unset leaves saved_ without a value, which is not the same as an empty
    // one.
    if (const char* old = std::getenv(name.c_str())) saved_ = old;
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string ReadFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// A program that cannot be executed is not seen here: the child exits with 127 and its pid is
// returned all the same. -1 means an empty argv, no /dev/null or a failed fork.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return -1;
    // All the child needs is made before the fork: the test process may run
    // threads, and in the copy only async-signal-safe calls are allowed.
    const std::vector<std::string> entries = EnvironmentWith(options.environment);
    std::vector<char*> args = Pointers(argv), envp = Pointers(entries);
    // Closed by exec in the child; the copies dup2 makes on 0, 1 and 2 do not inherit the flag and
    // stay open.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return -1;
    const int in = options.input >= 0 ? options.input : null;
    const int out = options.output >= 0 ? options.output : null;
    const int err = options.error >= 0 ? options.error : null;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the test process ended before the line above
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(null);
    return pid;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& input) {
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    // The fork gives the child its own descriptor, so ours can be closed right after.
    const pid_t pid = Spawn(argv, SpawnOptions{.input = in});
    ::close(in);
    return pid;
}

bool WaitOrKill(pid_t pid, Clock::time_point deadline, int& status) {
    while (true) {
        // Asked before the clock is looked at, so a child that has already ended counts as
        // finished even when the deadline has passed.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        // No such child to wait for, for example one reaped earlier: nothing is killed.
        if (r < 0 && errno != EINTR) return false;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it is repeated only when a signal
    // interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

void Stop(pid_t pid) {
    // kill takes 0 for our own process group and -1 for every process we may signal, so a failed
    // Spawn's -1 must not get that far.
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    int status = 0;
    WaitOrKill(pid, Clock::now() + milliseconds(5000), status);
}

CommandResult RunCommand(const std::vector<std::string>& argv, milliseconds limit) {
    CommandResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    // Our write end has to be closed after this, or the read below would never see the end of the
    // output.
    const pid_t pid = Spawn(argv, SpawnOptions{.output = fds[1]});
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return result;
    }
    // One deadline for reading and waiting together, so the limit is not spent twice.
    const auto deadline = Clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[4096];
        const ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the output: the last holder of the write end has closed it. That can
        // come before the child ends, so it is still waited for below.
        if (got <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    result.finished = WaitOrKill(pid, deadline, status);
    // A child ended by a signal is finished too, but keeps the exit code -1.
    if (result.finished && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace test_support
