/*
 * Keeps a sound server as a child process in a temporary folder and works it through pactl, whose
 * text output is parsed into streams, volumes and sink indexes. The environment is redirected
 * first, then the server is launched, then pactl is polled until it answers. Playback streams are
 * pacat children, found again in the server's list by their process id. The stored process ids
 * decide what may be signalled, so they are dropped once their process has been dealt with.
 */
#include "support/private_pulse.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <thread>

namespace test_support {

namespace {

// The raw values of a volume as pactl prints it:
// "front-left: 26214 /  40% / -23.88 dB,   front-right: 26214 /  40% / ...".
std::vector<std::uint32_t> ChannelValues(const std::string& text) {
    std::vector<std::uint32_t> values;
    for (std::size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 2)) {
        const std::size_t digits = at + 2;
        std::size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // Only digits directly followed by " /" count. In "Volume: front-left: 26214 /  40%" the
        // first ": " is followed by a letter and skipped, the second yields 26214.
        if (end > digits && text.compare(end, 2, " /") == 0)
            values.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(digits, end - digits))));
    }
    return values;
}

// The rest of `line` after `prefix`, when it starts with it.
bool After(const std::string& line, const std::string& prefix, std::string& rest) {
    // On a mismatch `rest` keeps its old value, so it may be used only after a true result.
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    rest = line.substr(prefix.size());
    return true;
}

}  // namespace

bool HavePulseaudio() { return ::access("/usr/bin/pulseaudio", X_OK) == 0 && ::access("/usr/bin/pactl", X_OK) == 0; }

PrivatePulse::PrivatePulse() {
    // Without a folder the environment stays untouched and runtimeDir_ stays empty, which also
    // makes a later Start() do nothing.
    if (folder_.path().empty()) return;
    runtimeDir_ = folder_.Sub("run");
    const std::string home = folder_.Sub("home");
    folder_.Sub("state");
    // LC_ALL=C keeps pactl's labels and its "yes" in the English that the parsers below match. The
    // entries without a value are settings that could steer clients to another server, sink or
    // configuration.
    const std::pair<const char*, std::optional<std::string>> env[] = {{"XDG_RUNTIME_DIR", runtimeDir_},
                                                                      {"HOME", home},
                                                                      {"XDG_CONFIG_HOME", home + "/.config"},
                                                                      {"LC_ALL", "C"},
                                                                      {"PULSE_SERVER", std::nullopt},
                                                                      {"PULSE_SINK", std::nullopt},
                                                                      {"PULSE_COOKIE", std::nullopt},
                                                                      {"PULSE_RUNTIME_PATH", std::nullopt},
                                                                      {"PULSE_STATE_PATH", std::nullopt},
                                                                      {"PULSE_CLIENTCONFIG", std::nullopt},
                                                                      {"DISPLAY", std::nullopt}};
    for (const auto& [name, value] : env) env_.emplace_back(name, value);
    Start();
}

void PrivatePulse::Start() {
    // A second server would overwrite pid_, and the first could no longer be stopped.
    if (runtimeDir_.empty() || pid_ > 0) return;
    // The same folder at each start, so a restarted server finds the stream volumes its
    // predecessor stored.
    const std::string state = folder_.path() + "/state";
    // Only the server is told where its state lives.
    pid_ = Spawn(
        {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n", "--use-pid-file=no",
         "--realtime=no", "--high-priority=no", "--log-target=file:" + folder_.path() + "/server.log",
         "--load=module-null-sink sink_name=out", "--load=module-native-protocol-unix", "--load=module-stream-restore"},
        SpawnOptions{.environment = {{"PULSE_STATE_PATH", state}}});
    if (pid_ <= 0) {
        pid_ = -1;
        ADD_FAILURE() << "pulseaudio could not be started";
        return;
    }
    // Ready once pactl gets an answer; given up on when the server ends first.
    bool ready = false;
    const auto deadline = Clock::now() + milliseconds(10000);
    while (Clock::now() < deadline) {
        int status = 0;
        // This call also reaps the server, so its process id is no longer ours; with pid_ at -1
        // the Kill() below returns without signalling anything.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        if (RunCommand({"pactl", "info"}, milliseconds(2000)).exitCode == 0) {
            ready = true;
            break;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    if (!ready) {
        // After a timeout the server may still be running; ending it makes running() false. The
        // log is read afterwards.
        Kill();
        ADD_FAILURE() << "the private server did not come up:\n" << ReadFile(folder_.path() + "/server.log");
        return;
    }
    // Done at every start, and only once the server answers, because a failing pactl fails the
    // test.
    Pactl({"set-default-sink", "out"});
}

PrivatePulse::~PrivatePulse() {
    // The streams are clients of the server, so they go first. The environment and the folder are
    // members and outlast this body, and with it the server.
    StopStreams();
    Stop(pid_);
}

void PrivatePulse::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    WaitOrKill(pid_, Clock::now() + milliseconds(3000), status);
    // Lets Start() launch a new server, since it refuses while pid_ is positive.
    pid_ = -1;
}

std::string PrivatePulse::Pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = RunCommand(argv, milliseconds(10000));
    // The lambda joins the arguments for the message, which gtest evaluates only on failure. The
    // test goes on after that, so callers must cope with empty or partial output.
    EXPECT_TRUE(r.finished && r.exitCode == 0) << "pactl failed:" << [&] {
        std::string all;
        for (const std::string& a : args) all += " " + a;
        return all;
    }();
    return r.out;
}

std::vector<std::uint32_t> PrivatePulse::SinkVolume(const std::string& sink) {
    return ChannelValues(Pactl({"get-sink-volume", sink}));
}

std::vector<SinkInput> PrivatePulse::SinkInputs() {
    std::vector<SinkInput> inputs;
    std::istringstream lines(Pactl({"list", "sink-inputs"}));
    std::string line, rest;
    while (std::getline(lines, line)) {
        if (After(line, "Sink Input #", rest)) {
            inputs.emplace_back();
            inputs.back().index = static_cast<std::uint32_t>(std::stoul(rest));
            continue;
        }
        // Lines ahead of the first stream header belong to no stream.
        if (inputs.empty()) continue;
        SinkInput& input = inputs.back();
        // The tabs are part of the match: one for a stream's own fields, two for its properties,
        // so a property cannot be taken for a field.
        if (After(line, "\tSink: ", rest)) {
            input.sink = rest;
        } else if (After(line, "\tMute: ", rest)) {
            input.muted = rest == "yes";
        } else if (After(line, "\tVolume: ", rest)) {
            input.volume = ChannelValues(rest);
            input.volumeText = rest;
        } else if (After(line, "\t\t", rest)) {
            // key = "value"
            const std::size_t eq = rest.find(" = \"");
            // For a = "b", eq is 1 and the size 7, so the value is 1 character from position 5.
            // The size check makes sure that the closing quote is not the opening one; an empty
            // value passes.
            if (eq != std::string::npos && rest.size() >= eq + 5 && rest.back() == '"')
                input.properties[rest.substr(0, eq)] = rest.substr(eq + 4, rest.size() - eq - 5);
        }
    }
    return inputs;
}

SinkInput PrivatePulse::Stream(std::uint32_t index) {
    // Asks the server anew on each call, so the result is a snapshot and does not follow later
    // changes.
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
        // The name is the second tab-separated column: in "0, tab, out, tab" the tabs are at 1 and
        // 5, so 3 characters from position 2 are compared and "0" is returned.
        if (line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1) == sink)
            return line.substr(0, tab);
    }
    return "";
}

std::uint32_t PrivatePulse::StartStream(const std::string& clientName, const std::string& sinkName,
                                        const std::string& channelMap) {
    std::vector<std::string> argv = {"pacat", "--raw", "--playback", "--client-name=" + clientName};
    if (!channelMap.empty()) {
        // A map names one channel per comma-separated entry, so "front-left,front-right" gives 2,
        // and the two options agree.
        const auto channels = 1 + std::count(channelMap.begin(), channelMap.end(), ',');
        argv.push_back("--channels=" + std::to_string(channels));
        argv.push_back("--channel-map=" + channelMap);
    }
    if (!sinkName.empty()) argv.push_back("--device=" + sinkName);
    // Zero bytes are silence as raw samples, and /dev/zero never runs out, so the stream does not
    // end for lack of input.
    const pid_t pid = Spawn(argv, "/dev/zero");
    if (pid <= 0) {
        ADD_FAILURE() << "pacat could not be started";
        return 0;
    }
    // Recorded before the wait, so that a stream that never shows is still stopped at the end.
    streams_.push_back(pid);
    const auto deadline = Clock::now() + milliseconds(10000);
    while (Clock::now() < deadline) {
        for (const SinkInput& input : SinkInputs()) {
            // Matched by process id, because several streams may share a client name. The property
            // is text, hence the conversion.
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
    // Forgotten once stopped, so that a second call, such as the destructor's, does not touch
    // these process ids again.
    streams_.clear();
}

}  // namespace test_support
