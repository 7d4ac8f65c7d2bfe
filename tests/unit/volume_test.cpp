/*
 * Checks how a percentage becomes a device level and what the two volume calls pass to the mixer.
 * The first tests call the pure conversions directly; the rest go through a fake backend and
 * compare its recorded calls. A wave call asks for the device's abilities, lists the host folder,
 * hands over the rule for picking host processes and only then sets the level, while a MIDI call
 * just sets its word. Loops that compare calls clear the record first, since one backend serves
 * the whole test.
 */
#include <gtest/gtest.h>

#include "fake/fake_backend.h"
#include "launcher/output_volume.h"

namespace {

// The odd multiples of ten are the ties: 10 gives 25.5 and goes up to 26, while 30 gives 76.5 and
// goes down to 76.
TEST(OutputVolume, WaveLevelsRoundHalvesToEven) {
    struct Case {
        int percentage, level;
    } cases[] = {{0, 0},    {1, 3},    {2, 5},    {10, 26},  {30, 76},  {40, 102},
                 {50, 128}, {70, 178}, {90, 230}, {99, 252}, {100, 255}};
    for (const Case& c : cases) EXPECT_EQ(WaveLevel(c.percentage), c.level) << c.percentage;
    // Every level is 255 b / 100 to the nearest, halves to the even neighbour.
    for (int b = 0; b <= 100; ++b) {
        // Works in whole numbers, so the expected value has no rounding error of its own. For 30,
        // `twice` is 15300 and adding 100 before dividing by 200 gives 77; the remainder of 100
        // marks a tie and 77 is odd, so it drops to 76.
        const int twice = 2 * 255 * b;  // 200 x the exact value
        int nearest = (twice + 100) / 200;
        if (twice % 200 == 100 && nearest % 2 == 1) --nearest;
        EXPECT_EQ(WaveLevel(b), nearest) << b;
    }
}

// INT32_MIN is the edge case: its magnitude does not fit in 32 bits, so negating it as such would
// overflow, yet it must still come out as 100.
TEST(OutputVolume, PercentageIsTheClampedMagnitude) {
    struct Case {
        std::int32_t value;
        int percentage;
    } cases[] = {{0, 0},     {40, 40},    {-40, 40},        {100, 100},      {101, 100},
                 {250, 100}, {-250, 100}, {INT32_MAX, 100}, {INT32_MIN, 100}};
    for (const Case& c : cases) EXPECT_EQ(VolumePercentage(c.value), c.percentage) << c.value;
}

class VolumeCallTest : public ::testing::Test {
protected:
    VolumeCallTest() { platform::InstallBackend(&fb); }
    fake::FakeBackend fb;
};

// The wave level fills all four bytes. The MIDI word is made from the percentage itself, not from
// the rounded wave level: 1 percent of 0xFF00 is 652.8, cut to 652, so 0x028C stands in both
// halves.
TEST_F(VolumeCallTest, VolumeWordsReachTheMixer) {
    struct Case {
        std::int32_t value;
        const char* wave;
        const char* midi;
    } cases[] = {
        {0, "0x00000000", "0x00000000"},   {1, "0x03030303", "0x028C028C"},   {2, "0x05050505", "0x05190519"},
        {10, "0x1A1A1A1A", "0x19801980"},  {30, "0x4C4C4C4C", "0x4C804C80"},  {40, "0x66666666", "0x66006600"},
        {-40, "0x66666666", "0x66006600"}, {50, "0x80808080", "0x7F807F80"},  {60, "0x99999999", "0x99009900"},
        {70, "0xB2B2B2B2", "0xB280B280"},  {90, "0xE6E6E6E6", "0xE580E580"},  {99, "0xFCFCFCFC", "0xFC73FC73"},
        {100, "0xFFFFFFFF", "0xFF00FF00"}, {250, "0xFFFFFFFF", "0xFF00FF00"}, {INT32_MIN, "0xFFFFFFFF", "0xFF00FF00"},
    };
    for (const Case& c : cases) {
        fb.calls.clear();
        SetWaveVolume(c.value);
        SetMidiVolume(c.value);
        EXPECT_EQ(fb.calls, (std::vector<std::string>{"WaveOutputCaps", "ListFolder .. .exe", "SetWaveTargets",
                                                      std::string("SetWaveVolume ") + c.wave,
                                                      std::string("SetMidiVolume ") + c.midi}))
            << c.value;
    }
}

TEST_F(VolumeCallTest, TheWaveVolumeTargetsTheHostProcessesByTheHostWatchsRule) {
    fb.sys().folders[".."] = {"Quest.exe", "setup.exe"};
    fb.sys().executables[".."] = {"lx_game"};
    SetWaveVolume(50);
    // `SetWaveVolume` hands this rule to the mixer, so it has to run before the rule can be tried.
    ASSERT_TRUE(fb.mix().isHost);
    // The processes as a process snapshot gives them, against the catalogue of
    // the folder above: a "*.exe" by the command line's first word, a Linux
    // game or script only while a process runs its file.
    const platform::FileKey game = fake::FakeFileKey("../lx_game");
    const platform::FileKey python = fake::FakeFileKey("/usr/bin/python3");
    using fake::ProcessRunning;
    // Two entries named "lx_game" differ only in the file they run, and only the one running the
    // folder's file is a host. For the "*.exe" entries the name or full path is enough.
    struct Case {
        platform::ProcessEntry entry;
        bool host;
    } cases[] = {
        {{7, "quest.exe", ""}, true},
        {{7, "QUEST.EXE", ""}, true},
        {{7, "setup.exe", ""}, true},
        {{7, "/games/quest/quest.exe", ""}, true},
        {ProcessRunning(7, "python3", python, {"../lx_game"}, game, "lx_game"), true},  // a script of the folder
        {ProcessRunning(7, "lx_game", game), true},
        {ProcessRunning(7, "python3", python), false},
        {ProcessRunning(7, "lx_game", python), false},  // only named like the game
        {{7, "kelvorix", "kelvorix"}, false},
        {{7, "quest", "quest"}, false},
        {{7, "other.exe", "other.exe"}, false},
        {{7, "", ""}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fb.mix().isHost(c.entry), c.host) << c.entry.exeFile << " " << c.entry.KernelName();
    // The mixer keeps its own copy: a later change of the folder does not reach it.
    fb.sys().folders[".."] = {};
    EXPECT_TRUE(fb.mix().isHost(platform::ProcessEntry(7, "quest.exe")));
}

TEST_F(VolumeCallTest, ThePlayingCopyTellsTheMixerItPlaysOn) {
    for (const bool playing : {false, true}) {
        fb.calls.clear();
        SetWaveVolume(50, nullptr, playing);
        // The third call is read by index below, so a shorter list has to stop the test here.
        ASSERT_GE(fb.calls.size(), 3u);
        EXPECT_EQ(fb.calls[2], playing ? "SetWaveTargets playing" : "SetWaveTargets");
    }
}

// The volume control is missing in both rounds, so the round with a device shows that this alone
// is enough. The wave call then stops after its first question, without listing the folder, and
// MIDI is set regardless.
TEST_F(VolumeCallTest, NoWaveDeviceOrNoVolumeControlLeavesTheWaveVolume) {
    for (const bool device : {false, true}) {
        fb.calls.clear();
        fb.mix().device = device;
        fb.mix().volumeControl = false;
        SetWaveVolume(50);
        SetMidiVolume(50);
        EXPECT_EQ(fb.calls, (std::vector<std::string>{"WaveOutputCaps", "SetMidiVolume 0x7F807F80"}));
    }
}

}  // namespace
