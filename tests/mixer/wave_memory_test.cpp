// The wave memory of the session: its file's form, and the hand-over of what
// the server remembered from copy to copy, against a real private sound
// server. Copies are told apart by the process id they speak for; which of
// them still run is the test's to say.
#include "platform/linux/mixer/wave_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/linux/mixer/host_streams.h"
#include "support/private_pulse.h"
#include "support/test_support.h"

namespace mixer_test {
namespace {

namespace lb = platform::linux_backend;
using test_support::PrivatePulse;
using Volumes = std::vector<std::uint32_t>;

TEST(WaveMemoryFile, ItsTextReadsBackAsWritten) {
    lb::WaveMemory memory;
    memory.level = 0x4C4C4C4C;
    memory.copies = {{101, 5000}, {202, 6000}};
    lb::KeyMemory plain;
    plain.key = "sink-input-by-application-name:Quest";
    plain.streamBefore = {{1, 2}, {41000, 41000}};
    plain.lastSet = {{1, 2}, {19532, 19532}};
    lb::KeyMemory odd;  // blanks, "%", a newline and bytes above ASCII in its names
    odd.key = "sink-input-by-application-name:Quest 100% \n\xC3\xA9";
    odd.remembered = true;
    odd.volume = {{1, 2, 3}, {20000, 20001, 20002}};
    odd.device = "-";
    odd.mute = true;
    lb::KeyMemory empty;
    empty.key = "";
    empty.remembered = true;
    empty.device = "";
    memory.keys = {plain, odd, empty};
    lb::WaveMemory read;
    ASSERT_TRUE(lb::ParseWaveMemory(lb::FormatWaveMemory(memory), read)) << lb::FormatWaveMemory(memory);
    EXPECT_EQ(read, memory);
}

TEST(WaveMemoryFile, AnythingElseIsNoMemory) {
    const std::string header = "kelvorix wave memory 1\n";
    for (const std::string& text : {
             std::string(""),
             std::string("kelvorix wave memory 2\n"),
             header + "level x\n",
             header + "copy 1\n",
             header + "key a 2 - - - 0 - - - -\n",
             header + "key a 0 1,2 5 - 0 - - - -\n",  // two channels, one value
             header + "key a 0 - - - 0 - - - - extra\n",
             header + "volume 3\n",
         }) {
        lb::WaveMemory memory;
        memory.level = 7;
        EXPECT_FALSE(lb::ParseWaveMemory(text, memory)) << text;
        EXPECT_EQ(memory.level, std::optional<std::uint32_t>(7)) << text;
    }
    lb::WaveMemory memory;
    EXPECT_TRUE(lb::ParseWaveMemory(header, memory));
    EXPECT_EQ(memory, lb::WaveMemory());
}

TEST(WaveMemoryFile, UpdatesGoThroughTheFileAndARemovalLeavesNone) {
    test_support::TempFolder folder;
    lb::WaveMemoryFile first(folder.path()), second(folder.path());
    EXPECT_TRUE(first.Update([](lb::WaveMemory& m) {
        m.level = 5;
        return lb::MemoryFate::Keep;
    }));
    std::optional<std::uint32_t> seen;
    EXPECT_TRUE(second.Update([&](lb::WaveMemory& m) {
        seen = m.level;
        return lb::MemoryFate::Remove;
    }));
    EXPECT_EQ(seen, std::optional<std::uint32_t>(5));
    std::ifstream gone(folder.path() + "/wave-memory");
    EXPECT_FALSE(gone.good());
}

TEST(WaveMemoryFile, AFolderThatCannotBeUsedKeepsTheMemoryInTheObjectAndSaysSoOnce) {
    testing::internal::CaptureStderr();
    lb::WaveMemoryFile memory("/nonexistent/kelvorix-wave");
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(memory.Update([&](lb::WaveMemory& m) {
            m.level = m.level.value_or(0) + 1;
            return lb::MemoryFate::Keep;
        }));
    }
    std::optional<std::uint32_t> level;
    memory.Update([&](lb::WaveMemory& m) {
        level = m.level;
        return lb::MemoryFate::Keep;
    });
    EXPECT_EQ(level, std::optional<std::uint32_t>(2));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("kelvorix: the wave memory cannot be kept (/nonexistent/kelvorix-wave: "), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

// ---------------------------------------------------------------- copies

// A pacat whose client name begins with "Game" is the game's.
std::optional<platform::ProcessEntry> StandIn(std::uint32_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (!cmdline) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (text.find("--client-name=Game") != std::string::npos) return platform::ProcessEntry(pid, "quest.exe");
    return platform::ProcessEntry(pid, "pacat", "pacat");
}

class Copies : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.running());
        // The game's earlier run left a volume of its own in the server's memory.
        const std::uint32_t earlier = pulse.StartStream("Game");
        pulse.Pactl({"set-sink-input-volume", std::to_string(earlier), "20000"});
        pulse.StopStreams();
        ASSERT_EQ(OpeningVolume(), (Volumes{20000, 20000}));
    }

    // A copy of the program, speaking for process `id`, whose memory is the session's.
    std::unique_ptr<lb::HostStreams> Copy(std::uint32_t id, bool playing = true) {
        lb::HostStreamsParts parts;
        parts.isHost = [](const platform::ProcessEntry& p) { return p.exeFile == "quest.exe"; };
        parts.processOf = StandIn;
        parts.startTimeOf = [this](std::uint32_t pid) -> std::optional<std::uint64_t> {
            if (!running.count(pid)) return std::nullopt;
            return 1000 + pid;
        };
        parts.memoryFolder = folder.path();
        parts.playing = playing;
        parts.copyProcess = id;
        running.insert(id);
        return std::make_unique<lb::HostStreams>(std::move(parts));
    }

    // The copy of `id` ends: it runs no more, then its object goes.
    void End(std::unique_ptr<lb::HostStreams>& copy, std::uint32_t id) {
        running.erase(id);
        copy.reset();
    }

    // The volume a new stream of the game opens at.
    Volumes OpeningVolume() {
        const Volumes volume = pulse.Stream(pulse.StartStream("Game")).volume;
        pulse.StopStreams();
        return volume;
    }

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
    test_support::TempFolder folder;
    std::set<std::uint32_t> running;
};

const Volumes k80{52429, 52429}, k50{32897, 32897}, k30{19532, 19532};

TEST_F(Copies, AChainOfMusicChangesEndsWhereItBegan) {
    const std::uint32_t game = pulse.StartStream("Game");
    auto a = Copy(1);
    ASSERT_EQ(a->SetVolume(0xCCCCCCCC), lb::PulseOutcome::Done);
    EXPECT_EQ(pulse.Stream(game).volume, k80);
    auto b = Copy(2);
    ASSERT_EQ(b->SetVolume(0x80808080), lb::PulseOutcome::Done);
    EXPECT_EQ(pulse.Stream(game).volume, k50);
    // A ends while B plays: nothing goes back, and the game's streams keep B's level.
    End(a, 1);
    EXPECT_EQ(pulse.Stream(game).volume, k50);
    const std::uint32_t later = pulse.StartStream("Game");
    EXPECT_EQ(SettledVolume(later, k50), k50);
    // B ends last: the game's open streams and its memory are as before the chain.
    End(b, 2);
    EXPECT_EQ(pulse.Stream(game).volume, (Volumes{20000, 20000}));
    EXPECT_EQ(pulse.Stream(later).volume, (Volumes{20000, 20000}));
    pulse.StopStreams();
    EXPECT_EQ(OpeningVolume(), (Volumes{20000, 20000}));
    std::ifstream gone(folder.path() + "/wave-memory");
    EXPECT_FALSE(gone.good());
}

TEST_F(Copies, AVolumeOnlyStartWhileACopyPlaysSetsTheLevelOfItsLaterStreams) {
    const std::uint32_t game = pulse.StartStream("Game");
    auto playing = Copy(1);
    ASSERT_EQ(playing->SetVolume(0x80808080), lb::PulseOutcome::Done);
    auto nil = Copy(2, false);
    ASSERT_EQ(nil->SetVolume(0x4C4C4C4C), lb::PulseOutcome::Done);
    End(nil, 2);
    EXPECT_EQ(pulse.Stream(game).volume, k30);
    const std::uint32_t later = pulse.StartStream("Game");
    EXPECT_EQ(SettledVolume(later, k30), k30);
    End(playing, 1);
    pulse.StopStreams();
    EXPECT_EQ(OpeningVolume(), (Volumes{20000, 20000}));
}

TEST_F(Copies, AVolumeOnlyStartAloneLeavesTheStreamsAtItsLevelAndPutsTheMemoryBack) {
    const std::uint32_t game = pulse.StartStream("Game");
    auto nil = Copy(1, false);
    ASSERT_EQ(nil->SetVolume(0x4C4C4C4C), lb::PulseOutcome::Done);
    End(nil, 1);
    EXPECT_EQ(pulse.Stream(game).volume, k30);
    pulse.StopStreams();
    EXPECT_EQ(OpeningVolume(), (Volumes{20000, 20000}));
}

TEST_F(Copies, TheMemoryOfACopyThatCrashedIsPutBackByTheNext) {
    // A copy that crashed at 30: the server remembers its level, and its file stays.
    const std::uint32_t game = pulse.StartStream("Game");
    pulse.Pactl({"set-sink-input-volume", std::to_string(game), "19532"});
    pulse.StopStreams();
    ASSERT_EQ(OpeningVolume(), k30);
    lb::WaveMemory left;
    left.level = 0x4C4C4C4C;
    left.copies = {{77, 1077}};  // runs no more
    lb::KeyMemory key;
    key.key = "sink-input-by-application-name:Game";
    key.remembered = true;
    key.volume = {{1, 2}, {20000, 20000}};
    key.streamBefore = key.volume;
    key.lastSet = {{1, 2}, k30};
    left.keys = {key};
    {
        std::ofstream file(folder.path() + "/wave-memory");
        file << lb::FormatWaveMemory(left);
    }
    // The next copy finds no stream of the game, and still finishes the job.
    auto next = Copy(3);
    ASSERT_EQ(next->SetVolume(0x80808080), lb::PulseOutcome::Done);
    End(next, 3);
    EXPECT_EQ(OpeningVolume(), (Volumes{20000, 20000}));
}

TEST_F(Copies, AVolumeTheUserChoseMeanwhileStays) {
    const std::uint32_t game = pulse.StartStream("Game");
    auto a = Copy(1, false);
    ASSERT_EQ(a->SetVolume(0x4C4C4C4C), lb::PulseOutcome::Done);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past a stream's first moments
    pulse.Pactl({"set-sink-input-volume", std::to_string(game), "45000"});
    End(a, 1);
    pulse.StopStreams();
    EXPECT_EQ(OpeningVolume(), (Volumes{45000, 45000}));
}

}  // namespace
}  // namespace mixer_test
