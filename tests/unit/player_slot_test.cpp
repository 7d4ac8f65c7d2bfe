// The claim rules of the player slot on the fake backend: which claim
// replaces which, claims for nobody, stale claims, and a slot that cannot
// be used.
#include <gtest/gtest.h>

#include <tuple>

#include "fake/fake_backend.h"
#include "guard/player_slot.h"

namespace {

using platform::SlotClaim;

SlotClaim Player(std::uint32_t pid, std::uint64_t start) { return {start, pid, false}; }
SlotClaim Nobody(std::uint32_t pid, std::uint64_t start) { return {start, pid, true}; }
SlotClaim Preparing(std::uint32_t pid, std::uint64_t start) { return {start, pid, false, true}; }
// The claim naming `predecessor` as the copy it waits for.
SlotClaim After(SlotClaim claim, const SlotClaim& predecessor) {
    claim.predecessorId = predecessor.processId;
    claim.predecessorStartTime = predecessor.startTime;
    return claim;
}

class PlayerSlotTest : public ::testing::Test {
protected:
    PlayerSlotTest() {
        sys().pid = 1000;
        sys().startTime = 50;
        platform::InstallBackend(&fb);
    }
    ~PlayerSlotTest() override { platform::InstallBackend(nullptr); }

    fake::FakeSystem& sys() { return fb.sys(); }
    fake::FakeWindowing& win() { return fb.win(); }
    // Another copy that runs, with the given start time.
    void Running(std::uint32_t pid, std::uint64_t start) { sys().startTimes[pid] = start; }

    fake::FakeBackend fb;
};

TEST_F(PlayerSlotTest, AnEmptySlotIsTakenAndStaysMineWhileNothingChanges) {
    PlayerSlot slot;
    EXPECT_TRUE(slot.Claim("kelvorix"));
    EXPECT_EQ(sys().slot.claim, Preparing(1000, 50));
    for (int tick = 0; tick < 5; ++tick) EXPECT_TRUE(slot.StillMine());
    EXPECT_EQ(sys().slot.looks, 5);
    EXPECT_EQ(sys().slot.reads, 0) << "an unchanged slot is not read again";
}

TEST_F(PlayerSlotTest, ANewerClaimReplacesAnOlderOneAndTheOlderCopyLearnsItOnItsNextLook) {
    struct Case {
        const char* what;
        SlotClaim standing;
    } cases[] = {
        {"started earlier", Player(2000, 40)},
        {"same start time, lower id", Player(999, 50)},
        {"an earlier claim for nobody", Nobody(2000, 49)},
    };
    for (const Case& c : cases) {
        sys().slot.Store(c.standing);
        Running(c.standing.processId, c.standing.startTime);
        PlayerSlot slot;
        EXPECT_TRUE(slot.Claim("kelvorix")) << c.what;
        // The copy that plays is named as the one to wait for; "exit" names none.
        EXPECT_EQ(sys().slot.claim, c.standing.forNobody ? Preparing(1000, 50) : After(Preparing(1000, 50), c.standing))
            << c.what;
        EXPECT_TRUE(slot.StillMine()) << c.what;

        // A still newer copy claims.
        sys().slot.Store(Player(3000, 60));
        EXPECT_FALSE(slot.StillMine()) << c.what;
        sys().slot.Store(Player(1000, 50));
        EXPECT_FALSE(slot.StillMine()) << "a copy that lost the slot never takes it back";
        sys().startTimes.clear();
    }
}

TEST_F(PlayerSlotTest, AnOlderCopyNeverReplacesTheClaimOfANewerOneThatRuns) {
    struct Case {
        const char* what;
        SlotClaim standing;
    } cases[] = {
        {"started later", Player(2000, 60)},
        {"same start time, higher id", Player(1001, 50)},
        {"a later claim for nobody (exit)", Nobody(2000, 51)},
    };
    for (const Case& c : cases) {
        sys().slot.Store(c.standing);
        if (!c.standing.forNobody) Running(c.standing.processId, c.standing.startTime);
        PlayerSlot slot;
        EXPECT_FALSE(slot.Claim("kelvorix")) << c.what;
        EXPECT_EQ(sys().slot.claim, c.standing) << c.what;
        EXPECT_FALSE(slot.StillMine()) << c.what;
        sys().startTimes.clear();
    }
}

TEST_F(PlayerSlotTest, AStaleClaimNeverBlocks) {
    struct Case {
        const char* what;
        bool running;
        std::uint64_t runningStart;
    } cases[] = {
        {"its copy was killed", false, 0},
        {"its id now belongs to a process started later", true, 70},
    };
    for (const Case& c : cases) {
        sys().startTimes.clear();
        sys().slot.Store(Player(2000, 60));
        if (c.running) Running(2000, c.runningStart);
        PlayerSlot slot;
        EXPECT_TRUE(slot.Claim("kelvorix")) << c.what;
        EXPECT_EQ(sys().slot.claim, Preparing(1000, 50)) << c.what;
        EXPECT_TRUE(slot.AwaitPredecessor(1000)) << c.what;
        EXPECT_EQ(sys().now, 0) << "a stale claim's process is not waited for";
    }
}

TEST_F(PlayerSlotTest, ClaimForNobodyEndsEveryOlderCopyButLeavesANewerOne) {
    PlayerSlot older;
    sys().pid = 900;
    sys().startTime = 40;
    ASSERT_TRUE(older.Claim("kelvorix"));
    Running(900, 40);

    sys().pid = 1000;
    sys().startTime = 50;
    PlayerSlot exitCopy;
    exitCopy.ClaimForNobody("kelvorix");
    EXPECT_EQ(sys().slot.claim, Nobody(1000, 50));
    EXPECT_FALSE(exitCopy.StillMine());
    sys().pid = 900;
    EXPECT_FALSE(older.StillMine());

    // A newer copy's claim is not replaced by an older "exit".
    sys().slot.Store(Player(3000, 70));
    Running(3000, 70);
    sys().pid = 1000;
    PlayerSlot lateExit;
    lateExit.ClaimForNobody("kelvorix");
    EXPECT_EQ(sys().slot.claim, Player(3000, 70));
}

// A copy with no host to play for ends the copies it replaced, also one that was still preparing and takes over only
// after that copy has gone; a copy started after it plays.
TEST_F(PlayerSlotTest, ACopyThatEndsWithoutPlayingStillEndsAnOlderCopyThatPreparesMeanwhile) {
    sys().pid = 900;
    sys().startTime = 40;
    PlayerSlot older;
    ASSERT_TRUE(older.Claim("kelvorix"));

    sys().pid = 1000;
    sys().startTime = 50;
    Running(900, 40);
    {
        PlayerSlot noHost;
        ASSERT_TRUE(noHost.Claim("kelvorix"));
        noHost.EndWithoutPlaying();
    }
    EXPECT_EQ(sys().slot.claim, Nobody(1000, 50));

    // The copy without a host has ended; the older one finishes its preparation.
    sys().startTimes.clear();
    sys().pid = 900;
    sys().startTime = 40;
    EXPECT_FALSE(older.TakeOver());
    EXPECT_FALSE(older.StillMine());

    sys().pid = 1100;
    sys().startTime = 60;
    PlayerSlot newer;
    EXPECT_TRUE(newer.Claim("kelvorix"));
    EXPECT_TRUE(newer.TakeOver());
    EXPECT_TRUE(newer.StillMine());
}

TEST_F(PlayerSlotTest, TheNewCopyWaitsUntilTheCopyItReplacedHasEnded) {
    sys().slot.Store(Player(900, 40));
    Running(900, 40);
    // The older copy ends 35 ms after the claim.
    sys().slot.onLook = [this] {
        if (sys().now >= 35) sys().startTimes.erase(900);
    };
    PlayerSlot slot;
    ASSERT_TRUE(slot.Claim("kelvorix"));
    EXPECT_TRUE(slot.AwaitPredecessor(1000));
    EXPECT_GE(sys().now, 35);
    EXPECT_LE(sys().now, 45);
}

TEST_F(PlayerSlotTest, TheWaitEndsWhenTheOlderCopyHangsOrANewerCopyClaims) {
    {
        sys().slot.Store(Player(900, 40));
        Running(900, 40);
        PlayerSlot slot;
        ASSERT_TRUE(slot.Claim("kelvorix"));
        EXPECT_TRUE(slot.AwaitPredecessor(300));
        EXPECT_GE(sys().now, 300);
        EXPECT_LE(sys().now, 310);
    }
    {
        sys().now = 0;
        sys().slot.Store(Player(900, 40));
        PlayerSlot slot;
        ASSERT_TRUE(slot.Claim("kelvorix"));
        sys().slot.onLook = [this] {
            if (sys().now >= 20) sys().slot.Store(Player(3000, 70));
        };
        EXPECT_FALSE(slot.AwaitPredecessor(1000));
        EXPECT_LE(sys().now, 30);
    }
}

TEST_F(PlayerSlotTest, ASlotThatCannotBeUsedLeavesTheCopyPlayingAndIsReportedOnce) {
    struct Case {
        const char* what;
        void (*fault)(fake::FakeSlot&);
    } cases[] = {
        {"no slot folder", [](fake::FakeSlot& s) { s.openFails = true; }},
        {"cannot be written", [](fake::FakeSlot& s) { s.updateFails = true; }},
        {"cannot be read on a tick", [](fake::FakeSlot& s) { s.lookFails = true; }},
    };
    for (const Case& c : cases) {
        sys().slot = fake::FakeSlot();
        sys().diagnostics.clear();
        PlayerSlot slot;
        EXPECT_TRUE(slot.Claim("kelvorix")) << c.what;
        c.fault(sys().slot);
        for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(slot.StillMine()) << c.what;
        if (sys().slot.openFails || sys().slot.updateFails) {
            PlayerSlot again;
            EXPECT_TRUE(again.Claim("kelvorix")) << c.what;
            for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(again.StillMine()) << c.what;
        }
        ASSERT_FALSE(sys().diagnostics.empty()) << c.what;
        EXPECT_EQ(sys().diagnostics.size(), 1u) << c.what;
        EXPECT_NE(sys().diagnostics[0].find("quit message alone"), std::string::npos) << sys().diagnostics[0];
    }
}

TEST_F(PlayerSlotTest, ACopyWhoseClaimCouldNotBeStoredStillEndsForANewerClaim) {
    struct Case {
        const char* what;
        void (*fault)(fake::FakeSlot&);
    } cases[] = {
        {"no slot folder", [](fake::FakeSlot& s) { s.openFails = true; }},
        {"cannot be written", [](fake::FakeSlot& s) { s.updateFails = true; }},
    };
    for (const Case& c : cases) {
        for (const bool forNobody : {false, true}) {
            sys().slot = fake::FakeSlot();
            // An older copy's claim stands, and stays after this copy's failed claim.
            sys().slot.Store(Player(2000, 40));
            Running(2000, 40);
            c.fault(sys().slot);
            PlayerSlot slot;
            EXPECT_TRUE(slot.Claim("kelvorix")) << c.what;
            EXPECT_EQ(sys().slot.claim, Player(2000, 40)) << c.what;
            for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(slot.StillMine()) << c.what;

            // The slot can be used again, and a newer copy (or "exit") claims it.
            sys().slot.openFails = sys().slot.updateFails = false;
            EXPECT_TRUE(slot.StillMine()) << c.what << ": the older claim still stands";
            sys().slot.Store(forNobody ? Nobody(3000, 60) : Player(3000, 60));
            EXPECT_FALSE(slot.StillMine()) << c.what << (forNobody ? " (for nobody)" : "");
            EXPECT_TRUE(slot.Overtaken()) << c.what;
        }
    }
}

// A copy whose claim could not be stored plays once it has taken over, like any
// other: a newer copy that is still preparing leaves it playing until that
// copy takes over in its turn.
TEST_F(PlayerSlotTest, ACopyWhoseClaimCouldNotBeStoredPlaysOnWhileANewerCopyPrepares) {
    sys().slot.updateFails = true;
    PlayerSlot slot;
    ASSERT_TRUE(slot.Claim("kelvorix"));
    EXPECT_TRUE(slot.TakeOver());
    sys().slot.updateFails = false;

    Running(3000, 60);
    sys().slot.Store(Preparing(3000, 60));
    for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(slot.StillMine()) << "tick " << tick;
    sys().slot.Store(Player(3000, 60));
    EXPECT_FALSE(slot.StillMine());
}

// A full disk or a broken slot while an older copy's claim stands: the new copy
// plays all the same (after the older copy ended), since that claim is older
// than its own. The window looks at the slot before it takes over, as here.
TEST_F(PlayerSlotTest, ACopyWhoseClaimCannotBeStoredPlaysWhenTheStandingClaimIsOlder) {
    struct Case {
        const char* what;
        void (*fault)(fake::FakeSlot&, bool on);
        bool storableAtTakeOver;
    } cases[] = {
        {"the claim cannot be stored", [](fake::FakeSlot& s, bool on) { s.storeFails = on; }, false},
        {"the slot cannot be written", [](fake::FakeSlot& s, bool on) { s.updateFails = on; }, false},
        {"stored again at the take-over", [](fake::FakeSlot& s, bool on) { s.storeFails = on; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sys().slot = fake::FakeSlot();
        sys().diagnostics.clear();
        sys().now = 0;
        sys().startTimes.clear();
        sys().slot.Store(Player(900, 40));
        Running(900, 40);
        // The older copy hears the quit message and has ended 30 ms later, its window gone.
        win().foreign = {{77, "Kelvorix"}};
        sys().slot.onLook = [this] {
            if (sys().now >= 30) sys().startTimes.erase(900);
        };
        win().onFind = [this] {
            if (sys().now >= 30) win().foreign.clear();
        };
        c.fault(sys().slot, true);
        PlayerSlot slot;
        ASSERT_TRUE(slot.Claim("kelvorix"));
        slot.AskToQuit(77);
        // The window looks at the slot before it takes over.
        EXPECT_FALSE(slot.Overtaken());
        if (c.storableAtTakeOver) c.fault(sys().slot, false);
        EXPECT_TRUE(slot.TakeOver());
        EXPECT_EQ(sys().slot.claim, c.storableAtTakeOver ? After(Player(1000, 50), Player(900, 40)) : Player(900, 40));
        EXPECT_TRUE(slot.AwaitPredecessor(1000));
        EXPECT_GE(sys().now, 30) << "the older copy is waited for";
        EXPECT_LE(sys().now, 40);
        if (c.storableAtTakeOver) {
            EXPECT_EQ(sys().slot.claim, Player(1000, 50));
        }
        for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(slot.StillMine()) << "tick " << tick;
        EXPECT_EQ(sys().diagnostics.size(), 1u);

        // A newer copy still ends it.
        c.fault(sys().slot, false);
        sys().slot.Store(Player(3000, 60));
        EXPECT_FALSE(slot.StillMine());
    }
}

// A plays, B prepares (and stalls, or has taken over but still waits for A),
// C takes over: C waits for A, whose music sounds, not for B.
TEST_F(PlayerSlotTest, TheCopyWaitedForIsTheLastOneThatPlayed) {
    const SlotClaim a = Player(900, 40);
    struct Case {
        const char* what;
        SlotClaim standing;
        std::uint32_t awaited;
    } cases[] = {
        {"B prepares", After(Preparing(950, 45), a), 900},
        {"B took over and still waits for A", After(Player(950, 45), a), 900},
        {"B plays", Player(950, 45), 950},
        {"B prepares, A has ended", Preparing(950, 45), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sys().slot = fake::FakeSlot();
        sys().now = 0;
        sys().startTimes.clear();
        Running(900, 40);
        Running(950, 45);  // B runs on: stopped, or slow
        sys().slot.Store(c.standing);
        // The awaited copy ends 25 ms after the take-over.
        sys().slot.onLook = [this, &c] {
            if (sys().now >= 25) sys().startTimes.erase(c.awaited);
        };
        PlayerSlot slot;
        ASSERT_TRUE(slot.Claim("kelvorix"));
        const SlotClaim awaited{c.awaited == 900 ? 40u : 45u, c.awaited};
        EXPECT_EQ(sys().slot.claim, c.awaited != 0 ? After(Preparing(1000, 50), awaited) : Preparing(1000, 50));
        ASSERT_TRUE(slot.TakeOver());
        EXPECT_TRUE(slot.AwaitPredecessor(1000));
        if (c.awaited != 0) {
            EXPECT_GE(sys().now, 25);
        }
        EXPECT_LE(sys().now, 35) << "not the whole second for B";
        EXPECT_EQ(sys().slot.claim, Player(1000, 50)) << "stored again without its predecessor once it plays";
    }
}

// A preparing claim that replaces another carries the copy that plays over, and
// that copy plays on until the newest copy takes over.
TEST_F(PlayerSlotTest, APreparingClaimThatReplacesAnotherCarriesThePlayingCopyOver) {
    const SlotClaim a = Player(900, 40);
    sys().slot.Store(a);
    Running(900, 40);
    // Each copy in turn: this process becomes that one, and the others run on.
    auto as = [this](std::uint32_t pid, std::uint64_t start) {
        sys().pid = pid;
        sys().startTime = start;
        Running(pid, start);
    };
    PlayerSlot b, c;
    for (const auto& [slot, pid, start] : {std::tuple{&b, 950u, 45ull}, std::tuple{&c, 1000u, 50ull}}) {
        as(pid, start);
        ASSERT_TRUE(slot->Claim("kelvorix"));
        EXPECT_EQ(sys().slot.claim, After(Preparing(pid, start), a)) << pid;
    }

    // B, continued, finds the newer claim and never plays.
    as(950, 45);
    EXPECT_FALSE(b.TakeOver());
    EXPECT_EQ(sys().slot.claim, After(Preparing(1000, 50), a));
    as(1000, 50);
    EXPECT_TRUE(c.TakeOver());
    EXPECT_EQ(sys().slot.claim, After(Player(1000, 50), a));
}

// Where the slot cannot be used the quit message alone hands over: the new copy
// waits until the window it asked to quit has gone (its copy stops its music
// first), and no longer than it is told to.
TEST_F(PlayerSlotTest, WithoutTheSlotTheWindowsAskedToQuitAreWaitedFor) {
    struct Case {
        const char* what;
        void (*fault)(fake::FakeSlot&);
        std::int64_t gone;  // when the window goes; -1: never
        std::int64_t from, to;
    } cases[] = {
        {"no slot folder", [](fake::FakeSlot& s) { s.openFails = true; }, 40, 40, 55},
        {"cannot be written", [](fake::FakeSlot& s) { s.updateFails = true; }, 40, 40, 55},
        {"a window that stays", [](fake::FakeSlot& s) { s.openFails = true; }, -1, 300, 310},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sys().slot = fake::FakeSlot();
        c.fault(sys().slot);
        sys().now = 0;
        fb.calls.clear();
        win().foreign = {{77, "Kelvorix"}, {78, "Kelvorix"}};
        PlayerSlot slot;
        ASSERT_TRUE(slot.Claim("kelvorix"));
        slot.AskToQuit(77);
        slot.AskToQuit(77);
        EXPECT_TRUE(fb.CallsStartingWith("PostQuit").empty()) << "held while preparing";
        ASSERT_TRUE(slot.TakeOver());
        EXPECT_EQ(fb.CallsStartingWith("PostQuit"), (std::vector<std::string>{"PostQuit 77", "PostQuit 77"}));
        fb.calls.clear();
        const std::int64_t gone = c.gone;
        win().onFind = [this, gone] {
            if (gone >= 0 && sys().now >= gone) win().foreign = {{78, "Kelvorix"}};
        };
        EXPECT_TRUE(slot.AwaitPredecessor(300));
        win().onFind = nullptr;
        EXPECT_GE(sys().now, c.from);
        EXPECT_LE(sys().now, c.to);
    }
}

TEST_F(PlayerSlotTest, WhatIsNotAClaimIsReplacedByAClaimAndNeverEndsTheCopy) {
    sys().slot.notAClaim = true;
    PlayerSlot slot;
    EXPECT_TRUE(slot.Claim("kelvorix"));
    EXPECT_EQ(sys().slot.claim, Preparing(1000, 50));
    EXPECT_FALSE(sys().slot.notAClaim);

    // Spoilt while the copy plays: it plays on, and says so once.
    sys().slot.notAClaim = true;
    ++sys().slot.version;
    for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(slot.StillMine());
    EXPECT_EQ(sys().diagnostics.size(), 1u);
}

TEST_F(PlayerSlotTest, TheSlotIsNamedByTheExecutableFileNameInLowerCase) {
    for (const char* name : {"kelvorix", "KELVORIX", "Kelvorix"}) {
        PlayerSlot slot;
        slot.Claim(name);
    }
    EXPECT_EQ(sys().slotNames, (std::vector<std::string>{"kelvorix", "kelvorix", "kelvorix"}));
    // A Linux program in the place of a Windows one shares the slot of the plain name.
    EXPECT_EQ(platform::PlayerSlotName("Kelvorix.EXE"), "kelvorix");
    EXPECT_EQ(platform::PlayerSlotName("kelvorix.exe"), platform::PlayerSlotName("kelvorix"));
    EXPECT_EQ(platform::PlayerSlotName(".exe"), "_2eexe");
    EXPECT_EQ(platform::PlayerSlotName("kelvorix.exe.mid"), "kelvorix.exe.mid");
    EXPECT_EQ(platform::PlayerSlotName("my player"), "my_20player");
    EXPECT_EQ(platform::PlayerSlotName("a_b"), "a_5fb");
    EXPECT_EQ(platform::PlayerSlotName("..x"), "_2e.x");
    EXPECT_EQ(platform::PlayerSlotName("a/b\\c"), "a_2fb_5cc");
    const std::string longName = platform::PlayerSlotName(std::string(300, 'k'));
    EXPECT_EQ(longName.size(), 120u);
    EXPECT_NE(longName, platform::PlayerSlotName(std::string(301, 'k')));
}

}  // namespace
