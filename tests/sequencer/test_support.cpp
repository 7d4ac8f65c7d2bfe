/*
 * Runs child processes under a deadline and builds the test helpers on that, up to a sound server
 * that lives as long as its object. A command's output is drained through a pipe first and the
 * child is reaped after, both against the same deadline. The server object redirects the
 * environment of the whole test process before it forks, so that the server and the later pactl
 * calls meet in the same folder. WAV files become interleaved samples, which the peak and
 * first-sound searches address by time.
 */
#include "sequencer/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace seq_test {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a child up to the deadline; kills it past that. Always reaps it.
bool WaitChild(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        // An error other than an interruption, such as ECHILD, means there is no such child to
        // wait for, so polling on could not succeed.
        if (r < 0 && errno != EINTR) return false;
        // Tested after the poll, so a child that has already ended counts as finished even when
        // the deadline has passed.
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// Reads little-endian whatever the host's byte order, from the highest byte down: for 0x2C 0x01
// and n = 2, v is 0x01, then 0x12C = 300. More than 4 bytes would not fit the result.
std::uint32_t Le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

TempDir::TempDir() {
    char pattern[] = "/tmp/kelvorix-seq-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) ADD_FAILURE() << "mkdtemp failed";
    // The fallback keeps path() usable after the failure; the destructor knows it by this same
    // string and leaves the shared folder alone.
    path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(name) {
    // saved_ stays empty only when the variable was not set, so the destructor can tell "remove it
    // again" from "set it back to an empty string". Scopes nested on one name must end in reverse
    // order.
    if (const char* old = std::getenv(name.c_str())) saved_ = old;
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

CommandResult RunCommand(const std::vector<std::string>& argv, milliseconds limit) {
    CommandResult result;
    int pipeFds[2];
    // Close-on-exec drops both pipe ends in the new program, while the copy that dup2 makes as its
    // standard output survives. The parent closes its own write end too; otherwise the read below
    // would never see the end of the output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return result;
    }
    // One bound for reading and waiting together: a child that closes its output early but runs on
    // is still killed at this moment.
    const auto deadline = Clock::now() + limit;
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n > 0) {
            result.out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno != EAGAIN && errno != EINTR) break;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(milliseconds(5));
    }
    ::close(pipeFds[0]);
    int status = 0;
    result.finished = WaitChild(pid, deadline, status);
    // A child ended by a signal, the kill at the deadline included, gives -1. A program that could
    // not be executed gives 127 with `finished` true, so callers check both fields.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveMido() {
    if (::access("/usr/bin/python3", X_OK) != 0) return false;
    CommandResult r = RunCommand({"/usr/bin/python3", "-c", "import mido"});
    return r.finished && r.exitCode == 0;
}

double MidoLengthMs(const std::string& path) {
    // The path travels as an argument, not inside the Python text, so it needs no quoting. repr
    // prints enough digits for strtod to get the same double back; without any output the result
    // is 0.
    CommandResult r = RunCommand(
        {"/usr/bin/python3", "-c", "import sys, mido; print(repr(mido.MidiFile(sys.argv[1]).length * 1000))", path});
    EXPECT_TRUE(r.finished && r.exitCode == 0) << r.out;
    return std::strtod(r.out.c_str(), nullptr);
}

bool ReadWav(const std::string& path, Wav& wav, std::string& why) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as no bytes at all and is reported here with size 0.
    if (bytes.size() < 44) {
        why = "shorter than a header: " + std::to_string(bytes.size());
        return false;
    }
    const std::uint8_t* h = bytes.data();
    // The offsets hold only for a 16-byte format chunk with the data chunk right behind it; a file
    // with another chunk in between is refused.
    if (std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVEfmt ", 8) || std::memcmp(h + 36, "data", 4)) {
        why = "not a plain WAV header";
        return false;
    }
    const std::uint32_t riff = Le(h + 4, 4), data = Le(h + 40, 4);
    if (Le(h + 20, 2) != 1 || Le(h + 34, 2) != 16) {
        why = "not 16-bit PCM";
        return false;
    }
    // The RIFF size leaves out its own first 8 bytes: 1000 bytes of data need riff = 1036 and a
    // file of at least 1044 bytes.
    if (data + 44 > bytes.size() || riff != data + 36) {
        why = "sizes do not match: riff " + std::to_string(riff) + " data " + std::to_string(data) + " file " +
              std::to_string(bytes.size());
        return false;
    }
    wav.channels = static_cast<int>(Le(h + 22, 2));
    wav.rate = static_cast<int>(Le(h + 24, 4));
    wav.samples.resize(data / 2);
    if (!wav.samples.empty()) std::memcpy(wav.samples.data(), h + 44, wav.samples.size() * 2);
    return true;
}

int Peak(const Wav& wav, double fromMs, double toMs) {
    const std::size_t frames = wav.frames();
    auto at = [&](double ms) {
        double f = std::max(0.0, ms) * wav.rate / 1000.0;
        return std::min(frames, static_cast<std::size_t>(f));
    };
    int peak = 0;
    // Both bounds are whole frames turned into sample indexes, the end excluded: at 44100 Hz in
    // stereo, 100 ms is frame 4410, sample 8820. An empty range gives 0.
    for (std::size_t i = at(fromMs) * static_cast<std::size_t>(wav.channels);
         i < at(toMs) * static_cast<std::size_t>(wav.channels); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(wav.samples[i])));
    return peak;
}

double FirstSoundMs(const Wav& wav, int threshold, double fromMs) {
    const std::size_t ch = static_cast<std::size_t>(wav.channels);
    for (std::size_t i = static_cast<std::size_t>(std::max(0.0, fromMs) * wav.rate / 1000.0) * ch;
         i < wav.samples.size(); ++i) {
        // Dividing by the channel count drops the channel, so sample 8821 of a stereo file still
        // belongs to frame 4410, 100 ms at 44100 Hz.
        if (std::abs(static_cast<int>(wav.samples[i])) > threshold) return static_cast<double>(i / ch) * 1000.0 / wav.rate;
    }
    return -1;
}

bool HavePulseaudio() {
    return ::access("/usr/bin/pulseaudio", X_OK) == 0 && ::access("/usr/bin/pactl", X_OK) == 0;
}

PrivatePulse::PrivatePulse() {
    ::chmod(dir_.path().c_str(), 0700);
    // The server's own state folder: what it remembers (stream volumes above
    // all) must not reach the user's other servers, nor come from them.
    const std::string state = dir_.path() + "/state";
    ::mkdir(state.c_str(), 0700);
    // Set before the fork, so the server inherits it and puts its socket where pactl will look. An
    // inherited PULSE_SERVER would send clients to another server.
    runtime_.emplace("XDG_RUNTIME_DIR", dir_.path());
    server_.emplace("PULSE_SERVER", std::nullopt);
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::setenv("PULSE_STATE_PATH", state.c_str(), 1);
        ::execl("/usr/bin/pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no", "-n", "--load=module-null-sink sink_name=out",
                "--load=module-native-protocol-unix", "--load=module-stream-restore", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return;
    pid_ = pid;
    // Ready once pactl gets an answer.
    const auto deadline = Clock::now() + milliseconds(10000);
    while (Clock::now() < deadline) {
        CommandResult r = RunCommand({"pactl", "info"}, milliseconds(2000));
        if (r.finished && r.exitCode == 0) return;
        std::this_thread::sleep_for(milliseconds(50));
    }
    // Resets pid_, so running() is false; no test failure is raised here, callers have to ask.
    Kill();
}

PrivatePulse::~PrivatePulse() {
    // A stopped process would not act on SIGTERM until continued, hence SIGCONT first. The
    // environment and the folder are members, so they are restored and removed only after the
    // server has gone.
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        int status = 0;
        WaitChild(pid_, Clock::now() + milliseconds(3000), status);
    }
}

void PrivatePulse::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    WaitChild(pid_, Clock::now() + milliseconds(3000), status);
    // Keeps the destructor from signalling a process id that the system may have given to another
    // process.
    pid_ = -1;
}

std::vector<PrivatePulse::SinkInput> PrivatePulse::SinkInputs() {
    std::vector<SinkInput> streams;
    CommandResult r = RunCommand({"pactl", "list", "sink-inputs"}, milliseconds(5000));
    std::istringstream in(r.out);
    std::string line;
    bool inProperties = false;
    while (std::getline(in, line)) {
        if (line.rfind("Sink Input #", 0) == 0) {
            streams.emplace_back();
            streams.back().index = line.substr(12);
            inProperties = false;
            continue;
        }
        if (streams.empty()) continue;
        // A blank line has no text to find; capping npos at the line's size makes substr return an
        // empty string instead of throwing.
        const std::size_t text = std::min(line.find_first_not_of(" \t"), line.size());
        const std::string trimmed = line.substr(text);
        const bool nested = line.rfind("\t\t", 0) == 0;
        // Two tabs mark an entry inside a section, so any shallower line either opens the
        // properties or ends them.
        if (!nested) inProperties = trimmed == "Properties:";
        if (inProperties && nested) streams.back().properties.push_back(trimmed);
        if (!nested && trimmed.rfind("Volume:", 0) == 0) streams.back().volume = trimmed;
    }
    return streams;
}

}  // namespace seq_test
