// The mixer when the sound server cannot be reached, refuses, hangs up or
// never answers. Every call runs in a child process that is killed when it
// overruns, so a hang fails the test instead of stalling it.
//
// A real private server watches that nothing changes. Where the test wants
// to see whether ALSA was used, the child's ALSA configuration makes the
// "default" control device one of ALSA's pulse plugin aimed straight at that
// real server: a call that falls back to ALSA then shows on its sink.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/linux/mixer/pulse_mixer.h"
#include "child_calls.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

namespace mixer_test {
namespace {

using platform::linux_backend::PulseOutcome;
using test_support::PrivatePulse;
using test_support::TempFolder;
using Env = test_support::Environment;
using Volumes = std::vector<std::uint32_t>;

// The design bound is 1.5 s per call; this only tells a hang from a slow machine.
constexpr milliseconds kHang{6000};
constexpr std::uint32_t kStartSinkVolume = 12345;

// A unix socket that listens; with `hangUp` every connection is accepted and
// closed at once, else none is ever accepted or read.
class Listener {
public:
    Listener(const std::string& path, bool hangUp) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0) {
            ADD_FAILURE() << "cannot listen on " << path;
            return;
        }
        if (hangUp) closer_ = std::thread([this] { HangUp(); });
    }
    ~Listener() {
        stop_ = true;
        if (closer_.joinable()) closer_.join();
        if (fd_ >= 0) close(fd_);
    }

private:
    void HangUp() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c >= 0) close(c);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread closer_;
};

struct Expectation {
    PulseOutcome outcome;
    bool alsaReached;  // the call fell back to the ALSA mixer
};

class UnreachableServer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(real.running());
        real.Pactl({"set-sink-volume", "out", std::to_string(kStartSinkVolume)});
        music = real.StartStream("Kelvorix");
        alsaConfig =
            WriteAlsaConfig("asound.conf", "type pulse server \"unix:" + real.runtimeDir() + "/pulse/native\"");
        noMixerConfig = WriteAlsaConfig("nomixer.conf", "type hw card 99");  // a card no machine has
    }

    // ALSA's own configuration with another "default" control device.
    std::string WriteAlsaConfig(const std::string& name, const std::string& defaultCtl) {
        const std::string path = scratch.path() + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return path;
        std::fprintf(f, "</usr/share/alsa/alsa.conf>\nctl.!default { %s }\n", defaultCtl.c_str());
        std::fclose(f);
        return path;
    }

    void Check(const Env& env, const Expectation& expected) {
        RunCalls(env, expected);
        ExpectReadback(expected);
    }

    // The mixer's three operations, each in its own child under `env`, and
    // before them the verdict of the sound-server side there.
    void RunCalls(const Env& env, const Expectation& expected) {
        const int caps = expected.alsaReached ? 3 : 0;  // 3: "Master", with a playback volume
        struct Call {
            const char* name;  // of child_calls.h
            int code;
        };
        const Call calls[] = {
            {"pulse-outcome", static_cast<int>(expected.outcome)},
            {"caps", caps},
            {"wave", 0},
            {"wave-host", 0},
            {"midi", 0},
        };
        for (const Call& call : calls) {
            SCOPED_TRACE(call.name);
            const ChildResult r = RunInChild(call.name, env, kHang);
            std::printf("[ measured ] %s: %s returned after %lld ms\n",
                        testing::UnitTest::GetInstance()->current_test_info()->name(), call.name,
                        static_cast<long long>(r.took.count()));
            ASSERT_TRUE(r.finished) << "did not return within " << kHang.count() << " ms";
            EXPECT_EQ(r.stderrText, "");
            EXPECT_EQ(r.code, call.code);
        }
    }

    // Only a fallback to ALSA may change the sink; the music stream never changes.
    void ExpectReadback(const Expectation& expected) {
        const std::uint32_t sink = expected.alsaReached ? 26214 : kStartSinkVolume;
        EXPECT_EQ(real.SinkVolume("out"), (Volumes{sink, sink}));
        EXPECT_EQ(real.Stream(music).volume, (Volumes{65536, 65536}));
    }

    PrivatePulse real;
    TempFolder scratch;
    std::string alsaConfig;
    std::string noMixerConfig;
    std::uint32_t music = 0;
};

TEST_F(UnreachableServer, NoServerAndNoMixerChangeNothing) {
    Check({{"PULSE_SERVER", "unix:" + scratch.path() + "/nothing/native"}, {"ALSA_CONFIG_PATH", noMixerConfig}},
          {PulseOutcome::NoServer, false});
}

TEST_F(UnreachableServer, NoServerAddressFallsBackToAlsa) {
    Check({{"PULSE_SERVER", "unix:" + scratch.path() + "/nothing/native"}, {"ALSA_CONFIG_PATH", alsaConfig}},
          {PulseOutcome::NoServer, true});
}

TEST_F(UnreachableServer, EmptyRuntimeFolderFallsBackToAlsa) {
    Check({{"XDG_RUNTIME_DIR", scratch.Sub("empty")}, {"ALSA_CONFIG_PATH", alsaConfig}},
          {PulseOutcome::NoServer, true});
}

TEST_F(UnreachableServer, SilentSocketIsGivenUpOn) {
    const std::string path = scratch.path() + "/silent";
    Listener silent(path, false);
    Check({{"PULSE_SERVER", "unix:" + path}, {"ALSA_CONFIG_PATH", alsaConfig}}, {PulseOutcome::GaveUp, false});
}

TEST_F(UnreachableServer, ServerHangingUpIsGivenUpOn) {
    const std::string path = scratch.path() + "/closer";
    Listener closer(path, true);
    Check({{"PULSE_SERVER", "unix:" + path}, {"ALSA_CONFIG_PATH", alsaConfig}}, {PulseOutcome::GaveUp, false});
}

TEST_F(UnreachableServer, FrozenServerIsGivenUpOn) {
    ASSERT_EQ(kill(real.pid(), SIGSTOP), 0);
    RunCalls({{"ALSA_CONFIG_PATH", alsaConfig}}, {PulseOutcome::GaveUp, false});
    kill(real.pid(), SIGCONT);  // the readback needs the server
    ExpectReadback({PulseOutcome::GaveUp, false});
}

}  // namespace
}  // namespace mixer_test
