// The Linux mixer against a real private sound server, read back with pactl.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/linux/mixer/linux_mixer.h"
#include "platform/linux/mixer/pulse_mixer.h"

#include "platform/linux/parts.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

namespace mixer_test {
namespace {

using test_support::PrivatePulse;
using test_support::SinkInput;
using Volumes = std::vector<std::uint32_t>;
// PulseAudio's raw value for 100%, which untouched sinks and streams show in these tests.
constexpr std::uint32_t kFull = 65536;

// Each test gets its own server and mixer. `pulse` is declared before `mixer`, so the environment
// already points at the private server when the mixer is made, and the mixer is gone before the
// server stops.
class PulseMixer : public testing::Test {
protected:
    // A fatal failure here skips the test body, which would otherwise run against a server that is
    // not there.
    void SetUp() override { ASSERT_TRUE(pulse.running()); }

    PrivatePulse pulse;
    static std::unique_ptr<platform::Mixer> SystemMixer() {
        platform::linux_backend::MixerParts parts;
        parts.wave = platform::linux_backend::WaveTarget::System;
        return platform::linux_backend::NewLinuxMixer(std::move(parts));
    }

    std::unique_ptr<platform::Mixer> mixer = SystemMixer();
};

TEST_F(PulseMixer, DefaultSinkHasAVolumeControl) {
    // Starts as the opposite of what is expected, so the call has to write it.
    bool volumeControl = false;
    EXPECT_TRUE(mixer->WaveOutputCaps(volumeControl));
    EXPECT_TRUE(volumeControl);
}

TEST_F(PulseMixer, WaveVolumeWordReachesTheDefaultSink) {
    struct Case {
        std::uint32_t word;
        Volumes expected;  // left, right
    };
    // Each 16-bit half maps 0..65535 onto 0..65536, rounded to nearest. 0x8080 is 32896, and 32896
    // * 65536 / 65535 is about 32896.5, hence 32897; 0x6666 is 26214 and stays 26214.
    const Case cases[] = {
        {0x00000000, {0, 0}},         {0x03030303, {771, 771}},
        {0x1A1A1A1A, {6682, 6682}},   {0x66666666, {26214, 26214}},  // 40% exactly
        {0x80808080, {32897, 32897}}, {0xE6E6E6E6, {59111, 59111}},
        {0xFFFFFFFF, {kFull, kFull}}, {0xFFFF0000, {0, kFull}},  // low half left, high half right
        {0x00010002, {2, 1}},
    };
    for (const Case& c : cases) {
        mixer->SetWaveVolume(c.word);
        EXPECT_EQ(pulse.SinkVolume("out"), c.expected) << std::hex << c.word;
    }
}

TEST_F(PulseMixer, WaveVolumeFollowsTheDefaultSinkOnly) {
    pulse.Pactl({"load-module", "module-null-sink", "sink_name=other"});
    // The default changes after the mixer was made, so the mixer must go by the current default
    // and not by the one at its creation.
    pulse.Pactl({"set-default-sink", "other"});
    mixer->SetWaveVolume(0x66666666);
    EXPECT_EQ(pulse.SinkVolume("other"), (Volumes{26214, 26214}));
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{kFull, kFull}));
}

TEST_F(PulseMixer, WaveVolumeFitsEveryChannelLayout) {
    // Left 0x2000, right 0xE000; channels on neither side get the average 0x8000.
    constexpr std::uint32_t kWord = 0xE0002000;
    // The same scaling as above: 0x2000 is 8192 and stays so, 0xE000 is 57344 and becomes 57345,
    // and the average 0x8000 is 32768 and becomes 32769.
    constexpr std::uint32_t L = 8192, R = 57345, A = 32769;
    struct Case {
        const char* map;
        Volumes expected;
    };
    // The swapped pair shows that a channel's position decides its side, not its place in the
    // list. Mono, center, lfe and aux channels belong to neither side.
    const Case cases[] = {
        {"mono", {A}},
        {"front-right,front-left", {R, L}},
        {"front-left,front-right,rear-left,rear-right,front-center,lfe", {L, R, L, R, A, A}},
        {"side-left,side-right,aux0,top-rear-left,front-right-of-center", {L, R, A, L, R}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        const std::string name = "layout" + std::to_string(n++);
        // The channel count is taken from the expected volumes, so each row needs one value for
        // each channel in its map.
        pulse.Pactl({"load-module", "module-null-sink", "sink_name=" + name,
                     "channels=" + std::to_string(c.expected.size()), std::string("channel_map=") + c.map});
        pulse.Pactl({"set-default-sink", name});
        mixer->SetWaveVolume(kWord);
        EXPECT_EQ(pulse.SinkVolume(name), c.expected);
    }
}

TEST_F(PulseMixer, NoDefaultSinkMeansNoWaveOutput) {
    // Unloading by name removes the only sink, and the fixture loads no module that would supply a
    // replacement.
    pulse.Pactl({"unload-module", "module-null-sink"});
    // Starts true, so the call has to clear it even though it reports no output.
    bool volumeControl = true;
    EXPECT_FALSE(mixer->WaveOutputCaps(volumeControl));
    EXPECT_FALSE(volumeControl);
    mixer->SetWaveVolume(0x66666666);  // nothing to set, and no harm done
    bool again = false;
    EXPECT_FALSE(mixer->WaveOutputCaps(again));
}

TEST_F(PulseMixer, MidiVolumeChangesOnlyTheMusicStreamAtOnce) {
    const std::uint32_t music = pulse.StartStream("Kelvorix");
    // Near misses on the music's client name: a different one, one differing only in case, and one
    // that merely begins with it. All must keep full volume, so the match has to be exact.
    const std::uint32_t others[] = {pulse.StartStream("Other"), pulse.StartStream("kelvorix"),
                                    pulse.StartStream("Kelvorix2")};
    // The key the server remembers the music's volume under.
    EXPECT_EQ(pulse.Stream(music).properties["module-stream-restore.id"], "sink-input-by-application-name:Kelvorix");

    mixer->SetMidiVolume(0x33006600);

    // The low half 0x6600 is 26112 for the left, the high half 0x3300 is 13056 for the right. It
    // is read straight after the call with no waiting, so the change must be in effect when
    // SetMidiVolume returns.
    EXPECT_EQ(pulse.Stream(music).volume, (Volumes{26112, 13056}));
    for (std::uint32_t other : others) EXPECT_EQ(pulse.Stream(other).volume, (Volumes{kFull, kFull})) << other;
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{kFull, kFull}));
}

TEST_F(PulseMixer, MidiVolumeReachesThePlayingMusicWithoutStreamMemory) {
    // Without this module the server has no remembered volumes to apply, so the change can only
    // come from setting the playing stream itself.
    pulse.Pactl({"unload-module", "module-stream-restore"});
    const std::uint32_t music = pulse.StartStream("Kelvorix");
    mixer->SetMidiVolume(0x99009900);
    EXPECT_EQ(pulse.Stream(music).volume, (Volumes{39169, 39169}));
}

TEST_F(PulseMixer, MidiVolumeFitsAMusicStreamOfAnyLayout) {
    const std::uint32_t music =
        pulse.StartStream("Kelvorix", "out", "front-left,front-right,rear-left,rear-right,front-center,lfe");
    mixer->SetMidiVolume(0xE0002000);
    // 0x2000 goes to the left channels and 0xE000 to the right ones; front-center and lfe take the
    // average.
    EXPECT_EQ(pulse.Stream(music).volume, (Volumes{8192, 57345, 8192, 57345, 32769, 32769}));
}

TEST_F(PulseMixer, LaterMusicStreamsStartAtTheRememberedVolume) {
    // Set while nothing plays...
    mixer->SetMidiVolume(0x66006600);
    const std::uint32_t first = pulse.StartStream("Kelvorix");
    // No stream existed when the volume was set, so this value can only come from what the server
    // remembered.
    EXPECT_EQ(pulse.Stream(first).volume, (Volumes{26112, 26112}));

    // ...and while one plays: it changes, and so does the next one.
    mixer->SetMidiVolume(0x99009900);
    EXPECT_EQ(pulse.Stream(first).volume, (Volumes{39169, 39169}));
    // The first stream must end so that the next one is new and takes its volume from the server's
    // memory.
    pulse.StopStreams();
    const std::uint32_t second = pulse.StartStream("Kelvorix");
    EXPECT_EQ(pulse.Stream(second).volume, (Volumes{39169, 39169}));
    const std::uint32_t other = pulse.StartStream("Other");
    EXPECT_EQ(pulse.Stream(other).volume, (Volumes{kFull, kFull}));
}

TEST_F(PulseMixer, TheRememberedMusicVolumeLeavesWhatTheServerRemembersOfOtherPrograms) {
    const std::uint32_t other = pulse.StartStream("Other remembered");
    // Gives the server a volume to remember for another program. 20000 differs from both full
    // volume and the music's 26112, so a lost or overwritten entry would show.
    pulse.Pactl({"set-sink-input-volume", std::to_string(other), "20000"});
    pulse.StopStreams();
    mixer->SetMidiVolume(0x66006600);
    EXPECT_EQ(pulse.Stream(pulse.StartStream("Other remembered")).volume, (Volumes{20000, 20000}));
    EXPECT_EQ(pulse.Stream(pulse.StartStream("Kelvorix")).volume, (Volumes{26112, 26112}));
}

TEST_F(PulseMixer, RememberedVolumeKeepsTheRememberedDeviceAndMute) {
    pulse.Pactl({"load-module", "module-null-sink", "sink_name=other"});
    // A listed stream names its sink by index and not by name, so the index is needed for the
    // comparison below.
    const std::string otherSink = pulse.SinkIndex("other");
    ASSERT_FALSE(otherSink.empty());
    // The user moves the music to another sink and mutes it; the server remembers both.
    const std::uint32_t first = pulse.StartStream("Kelvorix", "");
    pulse.Pactl({"move-sink-input", std::to_string(first), "other"});
    pulse.Pactl({"set-sink-input-mute", std::to_string(first), "1"});
    pulse.StopStreams();

    // Nothing plays at this point, so the call works on the remembered entry alone. It must change
    // the volume there and carry over the device and the mute.
    mixer->SetMidiVolume(0x66006600);

    const SinkInput later = pulse.Stream(pulse.StartStream("Kelvorix", ""));
    EXPECT_EQ(later.volume, (Volumes{26112, 26112}));
    EXPECT_EQ(later.sink, otherSink);
    EXPECT_TRUE(later.muted);
}

// The indexes of the server's clients but pactl's own, which lists them.
std::vector<std::string> OtherClients(PrivatePulse& pulse) {
    std::vector<std::string> indexes;
    std::istringstream lines(pulse.Pactl({"list", "short", "clients"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, driver, client;
        // The first three columns, split at white space; the third is the client's program name.
        fields >> index >> driver >> client;
        if (client != "pactl") indexes.push_back(index);
    }
    return indexes;
}

TEST_F(PulseMixer, AStartUpsVolumeCallsShareOneConnection) {
    using platform::linux_backend::PulseOutcome;
    // Used directly and not through the mixer, because the outcome of each call and the number of
    // connections can be read here.
    platform::linux_backend::PulseVolumes volumes;
    bool sink = false;
    EXPECT_EQ(volumes.DefaultSinkExists(sink), PulseOutcome::Done);
    EXPECT_TRUE(sink);
    EXPECT_EQ(volumes.SetDefaultSinkVolume(0x66666666), PulseOutcome::Done);
    EXPECT_EQ(volumes.SetMusicVolume(0x66006600), PulseOutcome::Done);
    EXPECT_EQ(volumes.Connections(), 1);
    // The server's own view must agree with the count above: one client besides pactl.
    EXPECT_EQ(OtherClients(pulse).size(), 1u);
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{26214, 26214}));

    // A connection the server has dropped is not used again.
    pulse.Kill();
    EXPECT_EQ(volumes.SetDefaultSinkVolume(0x80808080), PulseOutcome::NoServer);
    // The old connection is replaced by a new attempt, which counts even though it reached no
    // server.
    EXPECT_EQ(volumes.Connections(), 2);
}

// Let go, the connection leaves the server; a later call makes a new one.
TEST_F(PulseMixer, AReleasedConnectionIsGoneAndTheNextCallConnectsAgain) {
    using platform::linux_backend::PulseOutcome;
    platform::linux_backend::PulseVolumes volumes;
    EXPECT_EQ(volumes.SetMusicVolume(0x66006600), PulseOutcome::Done);
    EXPECT_EQ(OtherClients(pulse).size(), 1u);
    volumes.Release();
    // The server sees the hang-up in its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each round runs pactl again, and the deadline turns a connection that lingers into a failure
    // below instead of an endless loop.
    while (!OtherClients(pulse).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(OtherClients(pulse).empty());
    volumes.Release();  // nothing to let go
    EXPECT_EQ(volumes.SetDefaultSinkVolume(0x66666666), PulseOutcome::Done);
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{26214, 26214}));
    // One connection before the release and one after it; the second release adds none.
    EXPECT_EQ(volumes.Connections(), 2);
}

TEST_F(PulseMixer, ACallAfterOneThatFoundNoServerTriesAgain) {
    using platform::linux_backend::PulseOutcome;
    platform::linux_backend::PulseVolumes volumes;
    {
        // Points at a socket that does not exist, for this block only; the call after it needs the
        // real address back.
        test_support::ScopedEnv nowhere("PULSE_SERVER", "unix:" + pulse.runtimeDir() + "/no-such-socket");
        EXPECT_EQ(volumes.SetDefaultSinkVolume(0x66666666), PulseOutcome::NoServer);
    }
    EXPECT_EQ(volumes.SetDefaultSinkVolume(0x66666666), PulseOutcome::Done);
    EXPECT_EQ(pulse.SinkVolume("out"), (Volumes{26214, 26214}));
    // The failed attempt counts as well. The first failure must not be remembered as final, or the
    // second call would not get through.
    EXPECT_EQ(volumes.Connections(), 2);
}

}  // namespace
}  // namespace mixer_test
