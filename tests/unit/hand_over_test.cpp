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

// A playing start claims the slot as preparing, then takes over once its music is ready.
const std::string kPrepares = "SlotUpdate none -> preparing 1000@50";
const std::string kTakesOver = "SlotUpdate preparing 1000@50 -> player 1000@50";

TEST_F(HandOverTest, TheCommandLinesThatAskOtherCopiesToQuitClaimTheSlot) {
    sys().files.insert("/games/quest/music/save");  // passes the file gate for "save" too
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> updates;  // empty: no claim
    } cases[] = {
        {{"theme.mid", "80", "70"}, {kPrepares, kTakesOver}},
        {{"THEME.MID"}, {}},  // no such file beside the executable (names are case-sensitive here)
        {{"exit"}, {"SlotUpdate none -> nobody 1000@50"}},
        {{"EXIT"}, {"SlotUpdate none -> nobody 1000@50"}},
        {{"nil", "40", "60"}, {}},
        {{"info"}, {}},
        {{"missing.mid", "80", "70"}, {}},  // ends at the file gate
        {{}, {}},
        {{"theme.mid", "nil", "70"}, {kPrepares, kTakesOver}},
    };
    for (const Case& c : cases) {
        fb.calls.clear();
        sys().slot = fake::FakeSlot();
        win().boxDismissAfterMs = 0;
        sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
        sys().now = 0;
        HostEndsAt(300);
        win().scheduled.clear();
        // "info" shows the about window (101) until it is clicked.
        win().ScheduleClick(200, 101, 150, 35);
        Run(c.arguments);
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(SlotUpdates(), c.updates) << label;
        if (!c.updates.empty()) {
            EXPECT_LT(fb.IndexOf("SlotUpdate"), fb.IndexOf("Snapshot")) << label;
        }
    }
}

TEST_F(HandOverTest, AStartWithoutAHostClaimsTooAndSoEndsThePlayingCopy) {
    WithoutHost();
    sys().slot.Store(Player(900, 40));
    sys().startTimes[900] = 40;
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    // For nobody, so that the playing copy ends also once this one has gone, one still
    // preparing among them; naming the copy that played, so that a later copy waits for it.
    SlotClaim expected = Nobody(1000, 50);
    expected.predecessorId = 900;
    expected.predecessorStartTime = 40;
    EXPECT_EQ(sys().slot.claim, expected);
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

SlotClaim Preparing(std::uint32_t pid, std::uint64_t start) { return {start, pid, false, true}; }

TEST_F(HandOverTest, TheNewCopyPreparesItsMusicBeforeItTakesOverAndAsksTheOldOneToQuit) {
    // With the slot, and without it (the quit message alone): the old copy is
    // asked to quit only once the new copy's music is ready, or its open failed.
    struct Case {
        const char* what;
        bool slotFails;
        bool openFails;
    } cases[] = {
        {"slot", false, false},
        {"slot, open fails", false, true},
        {"no slot", true, false},
        {"no slot, open fails", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fb.calls.clear();
        sys().slot = fake::FakeSlot();
        sys().slot.openFails = c.slotFails;
        sys().slot.Store(Player(900, 40));
        sys().startTimes[900] = 40;
        sys().processes = {{900, "kelvorix"}, {1000, "kelvorix"}, {500, "quest.exe"}};
        win().foreign = {{77, "Kelvorix"}};
        win().boxDismissAfterMs = 0;
        fb.sequencer.openError = c.openFails ? "The file is not a valid MIDI file" : "";
        HostEndsAt(300);
        Run({"theme.mid", "80", "70"});
        const int open = fb.IndexOf("Open");
        const int quit = fb.IndexOf("PostQuit 77");
        ASSERT_GE(open, 0);
        EXPECT_GT(quit, open);
        EXPECT_EQ(fb.CallsStartingWith("PostQuit").size(), 1u);
        if (!c.slotFails) {
            // The claims name the copy that plays until it has ended; one whose open failed plays
            // nothing and leaves it named.
            const std::string takesOver = "SlotUpdate preparing 1000@50 after 900@40 -> player 1000@50 after 900@40";
            std::vector<std::string> updates{"SlotUpdate player 900@40 -> preparing 1000@50 after 900@40", takesOver};
            if (!c.openFails) updates.push_back("SlotUpdate player 1000@50 after 900@40 -> player 1000@50");
            EXPECT_EQ(SlotUpdates(), updates);
            EXPECT_LT(fb.IndexOf("SlotUpdate player 900@40"), open);
            EXPECT_LT(open, fb.IndexOf(takesOver));
            EXPECT_LT(fb.IndexOf(takesOver), quit);
            if (!c.openFails) {
                EXPECT_LT(fb.IndexOf("SlotUpdate player 1000@50 after"), fb.IndexOf("Play"));
            }
        }
        if (!c.openFails) {
            EXPECT_LT(fb.IndexOf("Seek"), quit) << "the first blocks are made ready first";
            EXPECT_LT(quit, fb.IndexOf("Play"));
        } else {
            EXPECT_FALSE(fb.Called("Play"));
        }
    }
}

// A start that fails after the scan (a malformed volume, start or end) still
// takes over before it reports: its claim made plain and the quit message
// sent before its box, so the copy it replaced ends; it plays nothing.
TEST_F(HandOverTest, AStartThatFailsAfterTheScanTakesOverBeforeItsBox) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {{"theme.mid", "abc", "50"}, 1},
        {{"theme.mid", "50", "x"}, 1},
        {{"theme.mid", "80", "70", "x"}, 0},
        {{"theme.mid", "80", "70", "0", "!"}, 0},
        {{"theme.mid", "80", "70", "0", "end"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        fb.calls.clear();
        sys().slot = fake::FakeSlot();
        sys().slot.Store(Player(900, 40));
        sys().startTimes[900] = 40;
        sys().processes = {{900, "kelvorix"}, {1000, "kelvorix"}, {500, "quest.exe"}};
        win().foreign = {{77, "Kelvorix"}};
        win().boxDismissAfterMs = 0;
        HostEndsAt(300);
        EXPECT_EQ(Run(c.arguments), c.exitCode);
        const int box = fb.IndexOf("Box ");
        ASSERT_GE(box, 0);
        // It plays nothing, so its claim keeps naming the copy that played.
        const std::string takesOver = "SlotUpdate preparing 1000@50 after 900@40 -> player 1000@50 after 900@40";
        EXPECT_EQ(SlotUpdates(),
                  (std::vector<std::string>{"SlotUpdate player 900@40 -> preparing 1000@50 after 900@40", takesOver}));
        EXPECT_LT(fb.IndexOf(takesOver), box);
        EXPECT_LT(fb.IndexOf("PostQuit 77"), box);
        EXPECT_EQ(fb.CallsStartingWith("PostQuit").size(), 1u);
        EXPECT_FALSE(fb.Called("Play"));
    }
}

TEST_F(HandOverTest, APlayingCopyPlaysOnWhileANewerCopyPreparesAndEndsWhenItTakesOver) {
    struct Case {
        const char* what;
        bool newerEndsWhilePreparing;
        std::int64_t end;
    } cases[] = {
        {"takes over at 1500 ms", false, 1500},
        {"ends while preparing (the host ends at 3000 ms)", true, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fb.calls.clear();
        sys().slot = fake::FakeSlot();
        sys().startTimes.clear();
        HostEndsAt(3000);
        sys().slot.onLook = [this, &c] {
            if (sys().now >= 1000 && sys().slot.claim == Player(1000, 50)) {
                sys().slot.Store(Preparing(2000, 60));
                sys().startTimes[2000] = 60;
            }
            if (sys().now >= 1500 && sys().slot.claim == Preparing(2000, 60)) {
                if (c.newerEndsWhilePreparing)
                    sys().startTimes.erase(2000);
                else
                    sys().slot.Store(Player(2000, 60));
            }
        };
        EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
        EXPECT_GE(sys().now, c.end);
        EXPECT_LE(sys().now, c.end + 2 * 120);
        EXPECT_TRUE(fb.Called("Play"));
    }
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
