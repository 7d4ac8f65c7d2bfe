// The wave volume on the host's own streams, against a real private sound
// server: pacat streams stand in for the game's, told apart by their client
// name on their command line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/mixer/host_streams.h"
#include "platform/linux/mixer/linux_mixer.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

namespace mixer_test {
namespace {

namespace lb = platform::linux_backend;
using test_support::PrivatePulse;
using Volumes = std::vector<std::uint32_t>;
constexpr std::uint32_t kFull = 65536;

// The executable a stand-in process counts as: "quest.exe" for a pacat whose
// client name begins with "Game", else the kernel's name for it.
std::optional<platform::ProcessEntry> StandInProcess(std::uint32_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (!cmdline) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (text.find(std::string("--client-name=Game")) != std::string::npos)
        return platform::ProcessEntry(pid, "quest.exe");
    return platform::ProcessEntry(pid, "pacat", "pacat");
}

bool IsQuest(const platform::ProcessEntry& process) { return process.exeFile == "quest.exe"; }

class HostStreamsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pulse.running()); }

    std::unique_ptr<platform::Mixer> HostMixer() {
        lb::MixerParts parts;
        parts.wave = lb::WaveTarget::Host;
        parts.processOf = StandInProcess;
        auto mixer = lb::NewLinuxMixer(std::move(parts));
        mixer->SetWaveTargets(IsQuest, false);
        return mixer;
    }

    // Waits (bounded) until the stream has that volume; its volume then.
    Volumes SettledVolume(std::uint32_t stream, const Volumes& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Volumes volume = pulse.Stream(stream).volume;
        while (volume != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            volume = pulse.Stream(stream).volume;
        }
        return volume;
    }

    PrivatePulse pulse;
};

TEST_F(HostStreamsTest, TheWaveVolumeReachesTheHostsStreamsAndNothingElse) {
    const std::uint32_t game = pulse.StartStream("Game");
    const std::uint32_t second = pulse.StartStream("Game sounds");
    const std::uint32_t other = pulse.StartStream("Browser");
    const std::uint32_t music = pulse.StartStream("Kelvorix");
    auto mixer = HostMixer();

    bool volumeControl = false;
    ASSERT_TRUE(mixer->WaveOutputCaps(volumeControl));
    EXPECT_TRUE(volumeControl);
    mixer->SetWaveVolume(0x80808080);

    // Set before the call returns, so that a "nil" start may end right after it.
    EXPECT_EQ(pulse.Stream(game).volume, (Volumes{32897, 32897}));
    EXPECT_EQ(pulse.Stream(second).volume, (Volumes{32897, 32897}));
    EXPECT_EQ(pulse.Stream(other).volume, (Volumes{kFull, kFull}));
    EXPECT_EQ(pulse.Stream(music).volume, (Volumes{kFull, kFull}));
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{kFull, kFull}));
}

TEST_F(HostStreamsTest, AStreamTheHostOpensLaterIsSetToo) {
    auto mixer = HostMixer();
    mixer->SetWaveVolume(0x66666666);  // no host stream yet: nothing changes
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{kFull, kFull}));

    const std::uint32_t later = pulse.StartStream("Game");
    const std::uint32_t other = pulse.StartStream("Browser");
    EXPECT_EQ(SettledVolume(later, {26214, 26214}), (Volumes{26214, 26214}));
    const std::uint32_t another = pulse.StartStream("Game", "out", "front-left,front-right,front-center,lfe");
    // Left 0x6666 and right 0x6666: every channel the same.
    EXPECT_EQ(SettledVolume(another, {26214, 26214, 26214, 26214}), (Volumes{26214, 26214, 26214, 26214}));
    EXPECT_EQ(pulse.Stream(other).volume, (Volumes{kFull, kFull}));
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{kFull, kFull}));
}

TEST_F(HostStreamsTest, EachChannelOfAHostStreamTakesItsSide) {
    const std::uint32_t game =
        pulse.StartStream("Game", "out", "front-left,front-right,rear-left,rear-right,front-center,lfe");
    auto mixer = HostMixer();
    mixer->SetWaveVolume(0xE0002000);
    EXPECT_EQ(pulse.Stream(game).volume, (Volumes{8192, 57345, 8192, 57345, 32769, 32769}));
}

TEST_F(HostStreamsTest, OffLeavesEveryVolume) {
    const std::uint32_t game = pulse.StartStream("Game");
    lb::MixerParts parts;
    parts.wave = lb::WaveTarget::Off;
    parts.processOf = StandInProcess;
    auto mixer = lb::NewLinuxMixer(std::move(parts));
    mixer->SetWaveTargets(IsQuest, false);
    bool volumeControl = true;
    EXPECT_FALSE(mixer->WaveOutputCaps(volumeControl));
    EXPECT_FALSE(volumeControl);
    mixer->SetWaveVolume(0x66666666);
    EXPECT_EQ(pulse.Stream(game).volume, (Volumes{kFull, kFull}));
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{kFull, kFull}));
}

TEST_F(HostStreamsTest, TheSubscriptionLeavesTheCallersThreadAlone) {
    // The connection's own thread serves the events: a stream opened while the
    // caller does nothing is set all the same.
    lb::HostStreamsParts parts;
    parts.isHost = IsQuest;
    parts.processOf = StandInProcess;
    lb::HostStreams hosts(std::move(parts));
    ASSERT_EQ(hosts.SetVolume(0x33333333), lb::PulseOutcome::Done);
    EXPECT_EQ(hosts.StreamsSet(), 0);
    const std::uint32_t later = pulse.StartStream("Game");
    EXPECT_EQ(SettledVolume(later, {13107, 13107}), (Volumes{13107, 13107}));
    EXPECT_GE(hosts.StreamsSet(), 1);
}

TEST_F(HostStreamsTest, TheServerForgetsTheWaveVolumeWhenTheMixerGoes) {
    // The server remembers a stream's volume for the program's later streams;
    // the game's next start must not inherit the wave volume. One key it knew
    // nothing of, and one it remembered a volume for already.
    pulse.StartStream("Game remembered");
    const std::uint32_t remembered = pulse.StartStream("Game remembered");
    pulse.Pactl({"set-sink-input-volume", std::to_string(remembered), "20000"});
    pulse.StopStreams();
    const std::uint32_t fresh = pulse.StartStream("Game");
    const std::uint32_t known = pulse.StartStream("Game remembered");
    ASSERT_EQ(pulse.Stream(known).volume, (Volumes{20000, 20000}));
    {
        auto mixer = HostMixer();
        mixer->SetWaveVolume(0x80808080);
        EXPECT_EQ(pulse.Stream(fresh).volume, (Volumes{32897, 32897}));
        EXPECT_EQ(pulse.Stream(known).volume, (Volumes{32897, 32897}));
        // While it lives, the game's later streams start at the wave volume (and are set anyway).
        const std::uint32_t meanwhile = pulse.StartStream("Game");
        EXPECT_EQ(SettledVolume(meanwhile, {32897, 32897}), (Volumes{32897, 32897}));
    }
    // The playing streams keep what they were set to...
    EXPECT_EQ(pulse.Stream(fresh).volume, (Volumes{32897, 32897}));
    EXPECT_EQ(pulse.Stream(known).volume, (Volumes{32897, 32897}));
    // ...and the game's next streams start where they would have without us.
    EXPECT_EQ(pulse.Stream(pulse.StartStream("Game")).volume, (Volumes{kFull, kFull}));
    EXPECT_EQ(pulse.Stream(pulse.StartStream("Game remembered")).volume, (Volumes{20000, 20000}));
}

TEST(WaveSetting, ValuesAndTheDefault) {
    struct Case {
        std::optional<std::string> value;
        lb::WaveTarget target;
    } cases[] = {
        {std::nullopt, lb::WaveTarget::Host},
        {"host", lb::WaveTarget::Host},
        {"system", lb::WaveTarget::System},
        {"off", lb::WaveTarget::Off},
    };
    for (const Case& c : cases) EXPECT_EQ(lb::ParseWaveTarget(c.value), c.target) << c.value.value_or("(unset)");
}

TEST(WaveSetting, ABadValueWarnsOnceAndGivesTheDefault) {
    for (const char* bad : {"loud", "Host ", "system2"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(lb::ParseWaveTarget(std::string(bad)), lb::WaveTarget::Host) << bad;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("kelvorix: the wave setting \"") + bad +
                      "\" is none of host, system and off; the wave volume goes to the game's own sound\n");
    }
}

}  // namespace
}  // namespace mixer_test
