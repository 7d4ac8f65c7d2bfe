/*
 * Runs a throwaway PulseAudio server for a test and reads its state back by parsing what pactl
 * prints. Processes start through Launch and are collected through Reap, which bounds the wait by
 * a deadline. PrivatePulse first points the process environment at its own folder, then spawns the
 * server and polls until pactl gets an answer; its other methods rely on that environment to reach
 * the same server. Teardown goes streams, server, environment, then the folder as a member. The
 * environment belongs to the whole process, so only one server can be the target at a time.
 */
#include "private_pulse.h"

#include "child_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

namespace mixer_test {

namespace {

using Clock = std::chrono::steady_clock;

// The result points into the strings of `argv`, so that vector must outlive it and stay unchanged.
// The closing null is what the exec call needs to find the end of the list.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts a program (looked up on PATH) with the given descriptors as its
// standard input, output and error, and `envp` as its environment (null: ours).
// It is killed when the test process ends, however that ends. -1 on failure.
pid_t Launch(const std::vector<std::string>& argv, char** envp, int in, int out, int err) {
    // Built before the fork, so that the child allocates nothing between fork and exec; the test
    // process may have other threads holding the allocator's lock.
    std::vector<char*> args = Argv(argv);
    char** env = envp != nullptr ? envp : environ;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between fork and prctl, in which case the death signal would never
    // come. A changed parent id reveals that.
    if (getppid() != parent) _exit(127);
    // The copies made by dup2 do not inherit close-on-exec, so these three survive the exec while
    // the O_CLOEXEC originals close.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvpe(args[0], args.data(), env);
    // Reached when exec fails. The caller still got a valid pid and sees the failure as exit code
    // 127.
    _exit(127);
}

// /dev/null for reading or writing, closed on exec.
int DevNull(int flags) { return open("/dev/null", flags | O_CLOEXEC); }

// Waits for the process until the deadline; kills it after. True when it
// ended by itself; `status` is its wait status then.
bool Reap(pid_t pid, Clock::time_point deadline, int& status) {
    // The process is checked before the clock, so one that has already ended counts as finished
    // even if the deadline has passed by then.
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(milliseconds(5));
    }
    kill(pid, SIGKILL);
    // A blocking wait is fine after SIGKILL, and it keeps a zombie from being left behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// A file that cannot be opened reads as empty text.
std::string ReadAll(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, milliseconds limit) {
    CommandResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    const int in = DevNull(O_RDONLY), err = DevNull(O_WRONLY);
    const pid_t pid = Launch(argv, nullptr, in, fds[1], err);
    close(in);
    close(err);
    // The parent's copy of the write end must go, or the read below would never see end of file
    // and each command would last until its limit.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    const auto deadline = Clock::now() + limit;
    while (true) {
        // Whole milliseconds, rounded down: with 0.4 ms left this is 0 and the loop ends. The time
        // is worked out afresh each round, so output that trickles in cannot extend the limit.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[4096];
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.out.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    // Reading and reaping share one deadline. A program that closes its output early but keeps
    // running is still killed on time.
    result.finished = Reap(pid, deadline, status);
    // A program ended by a signal has finished but keeps exit code -1.
    if (result.finished && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

ChildResult RunInChild(const std::string& call, const std::map<std::string, std::string>& env,
                       milliseconds limit) {
    ChildResult result;
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        // Splits at the first '=', so a value may contain more of them: "A=b=c" gives the name "A"
        // and the value "b=c".
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value.empty())
            vars.erase(name);
        else
            vars[name] = value;
    }
    // Set after the caller's variables, so `env` cannot replace the call's name. The test binary's
    // main looks for this variable before it starts the test framework.
    vars[kChildCallVariable] = call;
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    // Points into `entries`, which must be complete by now, since adding to it could move the
    // strings.
    std::vector<char*> envp = Argv(entries);

    char errPath[] = "/tmp/kelvorix-mixer-stderr.XXXXXX";
    // Standard error goes to a file and not a pipe, so a child that writes a lot cannot block
    // while the parent only waits in Reap.
    const int errFd = mkostemp(errPath, O_CLOEXEC);
    if (errFd < 0) return result;
    const int in = DevNull(O_RDONLY), out = DevNull(O_WRONLY);
    const auto start = Clock::now();
    // Runs this same test binary again. The path contains a slash, so PATH is not searched.
    const pid_t pid = Launch({"/proc/self/exe"}, envp.data(), in, out, errFd);
    close(in);
    close(out);
    close(errFd);
    if (pid > 0) {
        int status = 0;
        // Stricter than RunCommand: a child that died of a signal counts as not finished, and its
        // code stays -1.
        result.finished = Reap(pid, start + limit, status) && WIFEXITED(status);
        result.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (result.finished) result.code = WEXITSTATUS(status);
    }
    result.stderrText = ReadAll(errPath);
    unlink(errPath);
    return result;
}

TempFolder::TempFolder() {
    char templ[] = "/tmp/kelvorix-mixer.XXXXXX";
    // On failure the path stays empty, which PrivatePulse checks and the destructor takes as
    // nothing to remove.
    if (mkdtemp(templ) != nullptr) path_ = templ;  // mkdtemp makes it mode 700
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The overload with an error code reports failure without throwing a filesystem error out of a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::Sub(const std::string& name) const {
    const std::string sub = path_ + "/" + name;
    mkdir(sub.c_str(), 0700);
    return sub;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& input) {
    const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC), out = DevNull(O_WRONLY);
    const pid_t pid = in >= 0 && out >= 0 ? Launch(argv, nullptr, in, out, out) : -1;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return pid;
}

void Stop(pid_t pid) {
    // A pid of 0 or -1 would make kill signal a whole process group or every process it may reach,
    // so failed starts end here.
    if (pid <= 0) return;
    kill(pid, SIGCONT);  // a test may have frozen it
    // A stopped process acts on SIGTERM only once it continues, hence the SIGCONT before it.
    kill(pid, SIGTERM);
    int status = 0;
    Reap(pid, Clock::now() + milliseconds(5000), status);
}

// ---------------------------------------------------------------- the server

PrivatePulse::PrivatePulse() {
    if (folder_.path().empty()) {
        ADD_FAILURE() << "no temporary folder";
        return;
    }
    runtimeDir_ = folder_.Sub("run");
    const std::string home = folder_.Sub("home");
    // Must be in place before the server is spawned, because Launch hands on the current
    // environment. An empty value means unset, which keeps a developer's own PulseAudio settings
    // from leading clients elsewhere. LC_ALL=C keeps pactl's labels in the English that SinkInputs
    // looks for.
    const std::map<std::string, std::string> env = {
        {"XDG_RUNTIME_DIR", runtimeDir_}, {"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"},
        {"LC_ALL", "C"}, {"PULSE_SERVER", ""}, {"PULSE_SINK", ""}, {"PULSE_COOKIE", ""},
        {"PULSE_RUNTIME_PATH", ""}, {"PULSE_STATE_PATH", ""}, {"PULSE_CLIENTCONFIG", ""},
        {"DISPLAY", ""}};
    for (const auto& [name, value] : env) {
        const char* old = std::getenv(name.c_str());
        // Unset and empty are saved alike, and the destructor unsets both.
        savedEnv_[name] = old != nullptr ? old : "";
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }

    // With -n no default script is loaded, so the modules named here are the whole setup. The idle
    // time of -1 keeps the server alive between clients.
    pid_ = Spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                  "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                  "--log-target=file:" + folder_.path() + "/server.log",
                  "--load=module-null-sink sink_name=out", "--load=module-native-protocol-unix",
                  "--load=module-stream-restore"});
    if (pid_ <= 0) {
        ADD_FAILURE() << "pulseaudio could not be started";
        return;
    }
    const auto deadline = Clock::now() + milliseconds(10000);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The server ended early and has just been reaped. Its pid may be reused, so it is
            // forgotten before the destructor could signal it.
            pid_ = -1;
            break;
        }
        // A successful pactl is the sign of readiness. Each try has its own limit, so the last one
        // may run up to about two seconds past the deadline.
        if (RunCommand({"pactl", "info"}, milliseconds(2000)).exitCode == 0) {
            ready_ = true;
            break;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    if (!ready_) {
        ADD_FAILURE() << "the private server did not come up:\n" << ReadAll(folder_.path() + "/server.log");
        return;
    }
    Pactl({"set-default-sink", "out"});
}

PrivatePulse::~PrivatePulse() {
    // Streams are stopped while their server still runs. The folder, a member, is removed only
    // after this body, when the server no longer uses it.
    StopStreams();
    Stop(pid_);
    for (const auto& [name, value] : savedEnv_) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
}

std::string PrivatePulse::Pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = RunCommand(argv);
    // A failed run marks the test as failed but does not stop it; the caller still gets whatever
    // was printed.
    EXPECT_TRUE(r.finished && r.exitCode == 0) << "pactl failed:" << [&] {
        std::string all;
        for (const std::string& a : args) all += " " + a;
        return all;
    }();
    return r.out;
}

namespace {

// The raw values of a volume as pactl prints it:
// "front-left: 26214 /  40% / -23.88 dB,   front-right: 26214 /  40% / ...".
std::vector<std::uint32_t> ChannelValues(const std::string& text) {
    std::vector<std::uint32_t> values;
    for (size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 2)) {
        const size_t digits = at + 2;
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // Only digits followed by " /" count. In "Volume: front-left: 26214 /  40%" the first ": "
        // is followed by a letter and skipped, the second yields 26214, and the percentage has no
        // ": " before it.
        if (end > digits && text.compare(end, 2, " /") == 0)
            values.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(digits, end - digits))));
    }
    return values;
}

// The rest of `line` after `prefix`, when it starts with it.
bool After(const std::string& line, const std::string& prefix, std::string& rest) {
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    rest = line.substr(prefix.size());
    return true;
}

}  // namespace

std::vector<std::uint32_t> PrivatePulse::SinkVolume(const std::string& sink) {
    return ChannelValues(Pactl({"get-sink-volume", sink}));
}

std::vector<SinkInput> PrivatePulse::SinkInputs() {
    std::vector<SinkInput> inputs;
    std::istringstream lines(Pactl({"list", "sink-inputs"}));
    std::string line, rest;
    while (std::getline(lines, line)) {
        // Each such heading opens a new entry, and the lines below it fill in the last entry until
        // the next heading.
        if (After(line, "Sink Input #", rest)) {
            inputs.emplace_back();
            inputs.back().index = static_cast<std::uint32_t>(std::stoul(rest));
            continue;
        }
        if (inputs.empty()) continue;
        SinkInput& input = inputs.back();
        if (After(line, "\tSink: ", rest)) {
            input.sink = rest;
        } else if (After(line, "\tMute: ", rest)) {
            input.muted = rest == "yes";
        } else if (After(line, "\tVolume: ", rest)) {
            input.volume = ChannelValues(rest);
        } else if (After(line, "\t\t", rest)) {
            // key = "value"
            const size_t eq = rest.find(" = \"");
            // The size check keeps the opening quote from also passing as the closing one. For `a
            // = "b"`, eq is 1 and the size 7, so the value starts at 5 and has length 7 - 1 - 5 =
            // 1.
            if (eq != std::string::npos && rest.size() >= eq + 5 && rest.back() == '"')
                input.properties[rest.substr(0, eq)] = rest.substr(eq + 4, rest.size() - eq - 5);
        }
    }
    return inputs;
}

SinkInput PrivatePulse::Stream(std::uint32_t index) {
    // Lists the streams anew on each call, so the result is a snapshot that later changes do not
    // touch.
    for (const SinkInput& input : SinkInputs())
        if (input.index == index) return input;
    ADD_FAILURE() << "no stream #" << index;
    return {};
}

std::string PrivatePulse::SinkIndex(const std::string& sink) {
    std::istringstream lines(Pactl({"list", "short", "sinks"}));
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const auto end = line.find('\t', tab + 1);
        // Compares the whole second column, so "out" does not match a sink called "output".
        if (line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1) == sink)
            return line.substr(0, tab);
    }
    return "";
}

std::uint32_t PrivatePulse::StartStream(const std::string& clientName, const std::string& sinkName,
                                        const std::string& channelMap) {
    std::vector<std::string> argv = {"pacat", "--raw", "--playback", "--client-name=" + clientName};
    if (!channelMap.empty()) {
        // One channel more than there are commas: "front-left,front-right" has one comma and gives
        // 2.
        const auto channels = 1 + std::count(channelMap.begin(), channelMap.end(), ',');
        argv.push_back("--channels=" + std::to_string(channels));
        argv.push_back("--channel-map=" + channelMap);
    }
    if (!sinkName.empty()) argv.push_back("--device=" + sinkName);
    const pid_t pid = Spawn(argv, "/dev/zero");
    if (pid <= 0) {
        ADD_FAILURE() << "pacat could not be started";
        return 0;
    }
    // Recorded before the wait, so the process is stopped later even if its stream never shows.
    streams_.push_back(pid);
    const auto deadline = Clock::now() + milliseconds(10000);
    while (Clock::now() < deadline) {
        for (const SinkInput& input : SinkInputs()) {
            // Matched by process id because several streams may carry the same client name.
            const auto owner = input.properties.find("application.process.id");
            if (owner != input.properties.end() && owner->second == std::to_string(pid)) return input.index;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    ADD_FAILURE() << "the stream of " << clientName << " did not show";
    return 0;
}

void PrivatePulse::StopStreams() {
    for (pid_t pid : streams_) Stop(pid);
    // Stop has reaped these pids. Forgetting them keeps a second call, such as the destructor's,
    // from signalling a process that reused one.
    streams_.clear();
}

}  // namespace mixer_test
