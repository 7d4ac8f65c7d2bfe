// How copies hand over through the player slot: which command lines claim it,
// a copy that finds a newer claim, the tick that finds the slot taken, and
// the new copy that waits for the old one's music to stop.
#include <gtest/gtest.h>

#include "guard/process_scan.h"
#include "platform/application.h"
#include "program_fixture.h"

namespace {

using platform::SlotClaim;

SlotClaim Player(std::uint32_t pid, std::uint64_t start) { return {start, pid, false}; }
SlotClaim Nobody(std::uint32_t pid, std::uint64_t start) { return {start, pid, true}; }

class HandOverTest : public ProgramTest {
protected:
    HandOverTest() { sys().startTime = 50; }
    std::vector<std::string> SlotUpdates() const { return fb.CallsStartingWith("SlotUpdate"); }
};

TEST_F(HandOverTest, TheCommandLinesThatAskOtherCopiesToQuitClaimTheSlot) {
    sys().files.insert("/games/quest/music/save");  // passes the file gate for "save" too
    struct Case {
        std::vector<std::string> arguments;
        const char* update;  // nullptr: no claim
    } cases[] = {
        {{"theme.mid", "80", "70"}, "SlotUpdate none -> player 1000@50"},
        {{"THEME.MID"}, nullptr},  // no such file beside the executable (names are case-sensitive here)
        {{"exit"}, "SlotUpdate none -> nobody 1000@50"},
        {{"EXIT"}, "SlotUpdate none -> nobody 1000@50"},
        {{"nil", "40", "60"}, nullptr},
        {{"info"}, nullptr},
        {{"missing.mid", "80", "70"}, nullptr},  // ends at the file gate
        {{}, nullptr},
        {{"theme.mid", "nil", "70"}, "SlotUpdate none -> player 1000@50"},
    };
    for (const Case& c : cases) {
        fb.calls.clear();
        sys().slot = fake::FakeSlot();
        win().boxDismissAfterMs = 0;
        HostEndsAt(300);
        win().scheduled.clear();
        // "info" shows the about window (101) until it is clicked.
        win().ScheduleClick(200, 101, 150, 35);
        Run(c.arguments);
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
        if (c.update == nullptr) {
            EXPECT_TRUE(SlotUpdates().empty()) << label;
        } else {
            EXPECT_EQ(SlotUpdates(), std::vector<std::string>{c.update}) << label;
            EXPECT_LT(fb.IndexOf("SlotUpdate"), fb.IndexOf("Snapshot")) << label;
        }
    }
}

TEST_F(HandOverTest, AStartWithoutAHostClaimsTooAndSoEndsThePlayingCopy) {
    WithoutHost();
    sys().slot.Store(Player(900, 40));
    sys().startTimes[900] = 40;
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_EQ(sys().slot.claim, Player(1000, 50));
    EXPECT_TRUE(fb.CallsStartingWith("Open").empty());
}

TEST_F(HandOverTest, ACopyThatFindsANewerClaimEndsAtOnce) {
    for (const SlotClaim& newer : {Player(2000, 60), Nobody(2000, 60)}) {
        fb.calls.clear();
        sys().slot.Store(newer);
        sys().startTimes[2000] = 60;
        win().foreign = {{77, "Kelvorix"}};
        sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}, {2000, "kelvorix"}};
        EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
        EXPECT_EQ(sys().slot.claim, newer);
        EXPECT_TRUE(fb.CallsStartingWith("Snapshot").empty()) << "not even the scan runs";
        EXPECT_TRUE(fb.CallsStartingWith("PostQuit").empty());
        EXPECT_TRUE(fb.CallsStartingWith("SetWaveVolume").empty());
        EXPECT_TRUE(fb.CallsStartingWith("CreateWindow").empty());
        EXPECT_TRUE(fb.CallsStartingWith("Open").empty());
    }
}

TEST_F(HandOverTest, AStaleNewerClaimIsTakenOver) {
    // The claim names a copy that was killed: nothing runs under its id.
    sys().slot.Store(Player(2000, 60));
    HostEndsAt(300);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_EQ(sys().slot.claim, Player(1000, 50));
    EXPECT_TRUE(fb.Called("Play"));
}

TEST_F(HandOverTest, TheTickThatFindsANewerClaimStopsTheMusicAtOnceAndEnds) {
    // A newer copy claims at 1000 ms; the host runs on.
    sys().slot.onLook = [this] {
        if (sys().now >= 1000 && sys().slot.claim == Player(1000, 50)) sys().slot.Store(Player(2000, 60));
    };
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_GE(sys().now, 1000);
    EXPECT_LE(sys().now, 1000 + 120);
    // The device is closed in that tick, before the program's end.
    const int close = fb.IndexOf("Close");
    ASSERT_GE(close, 0);
    EXPECT_LT(close, fb.IndexOf("DestroyWindow"));
    EXPECT_EQ(sys().slot.claim, Player(2000, 60));
}

TEST_F(HandOverTest, ExitEndsEveryPlayingCopyThroughTheSlot) {
    // A copy plays; at 500 ms "exit" is started elsewhere and claims for nobody.
    sys().slot.onLook = [this] {
        if (sys().now >= 500 && !sys().slot.claim->forNobody) sys().slot.Store(Nobody(3000, 70));
    };
    win().available = false;  // without a display no quit message could reach it
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_GE(sys().now, 500);
    EXPECT_LE(sys().now, 500 + 120);
}

TEST_F(HandOverTest, ACopyOvertakenDuringTheScanPostsNoQuitMessageAndOpensNoSynthesizer) {
    sys().processes = {{2000, "kelvorix"}, {1000, "kelvorix"}, {500, "quest.exe"}};
    win().foreign = {{77, "Kelvorix"}};
    // The newer copy 3000 claims between our claim and the walk.
    sys().onSnapshot = [this] { sys().slot.Store(Player(3000, 70)); };
    sys().startTimes[3000] = 70;
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_TRUE(fb.CallsStartingWith("PostQuit").empty());
    // Nor does it load the synthesizer.
    EXPECT_TRUE(fb.CallsStartingWith("Open").empty());
    EXPECT_FALSE(fb.Called("Play"));
}

TEST_F(HandOverTest, TheNewCopyPlaysOnlyOnceTheCopyItReplacedHasEnded) {
    sys().slot.Store(Player(900, 40));
    sys().startTimes[900] = 40;
    // The older copy ends 80 ms into our start.
    sys().slot.onLook = [this] {
        if (sys().now >= 80) sys().startTimes.erase(900);
    };
    HostEndsAt(1000);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    const int play = fb.IndexOf("Play");
    ASSERT_GE(play, 0);
    EXPECT_GT(fb.IndexOf("Open"), -1);
    EXPECT_LT(fb.IndexOf("Open"), play);
    EXPECT_GE(fb.sequencer.playStartedAt, 80);
    EXPECT_LE(fb.sequencer.playStartedAt, 90);
}

TEST_F(HandOverTest, WithoutAUsableSlotTheCopyPlaysAndSaysSoOnce) {
    sys().slot.openFails = true;
    HostEndsAt(600);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_TRUE(fb.Called("Play"));
    ASSERT_EQ(sys().diagnostics.size(), 1u);
    EXPECT_NE(sys().diagnostics[0].find("quit message alone"), std::string::npos);
}

}  // namespace
