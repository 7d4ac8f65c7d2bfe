// The player window: the play range, the tick, the clicks, the about window.
#include <gtest/gtest.h>

#include <functional>

#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "player/about_window.h"
#include "player/play_range.h"
#include "player/player_window.h"
#include "program_fixture.h"

namespace {

using platform::ShowState;

class PlayerTest : public ProgramTest {
protected:
    PlayerTest() { fb.sequencer.length = 30000; }

    // Creates the player window as start-up does, then runs `body` before
    // the message loop would start.
    int WithPlayer(const std::vector<std::string>& arguments, const std::function<void()>& body) {
        return fb.RunWith(arguments, [&](platform::Application& application) {
            const platform::CommandLine commandLine = platform::CommandLine::FromSystem();
            application.SetTitle("Kelvorix");
            application.Initialize();
            application.CreateForm(windows.player, application, commandLine, windows, slot);
            application.CreateForm(windows.about, application, windows);
            body();
        });
    }
    PlayerWindow& Player() { return *windows.player; }
    static bool TerminateRequested() {
        platform::Application& application = *platform::CurrentApplication();
        application.ProcessMessages();
        return application.Terminated();
    }

    // Outlives each run: the application clears its pointers as it destroys the windows.
    ProgramWindows windows;
    // Never claimed: the player plays on it as on a slot that cannot be used.
    PlayerSlot slot;
};

TEST_F(PlayerTest, ReadPlayRangeFromArgumentsFourAndFive) {
    struct Case {
        std::vector<std::string> range;
        std::int32_t start, end;
        bool once;
    } cases[] = {
        {{}, 0, 30000, false},
        {{"500"}, 500, 30000, false},
        {{"0", "!15000"}, 0, 15000, true},
        {{"0", "15000"}, 0, 15000, false},
        {{"-500"}, 500, 30000, false},
        {{"0", "!-500"}, 0, 500, true},
        {{"1000", "1000"}, 1000, 30000, false},  // not above the start
        {{"2000", "1000"}, 2000, 30000, false},
        {{"0", "30000"}, 0, 30000, false},  // the length itself stays
        {{"0", "30001"}, 0, 30000, false},  // beyond it is cut
        {{"40000"}, 40000, 30000, false},   // a start beyond the end stays
        {{"$FFFFFFFF", "$10"}, 1, 16, false},
        {{"$80000000"}, INT32_MIN, 30000, false},  // its magnitude does not fit
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"theme.mid", "80", "70"};
        arguments.insert(arguments.end(), c.range.begin(), c.range.end());
        fb.calls.clear();
        PlayRange range;
        WithPlayer(arguments, [&] { range = Player().Range(); });
        const std::string label = c.range.empty() ? "none" : c.range[0];
        EXPECT_EQ(range.start, c.start) << label;
        EXPECT_EQ(range.end, c.end) << label;
        EXPECT_EQ(range.playOnce, c.once) << label;
        EXPECT_TRUE(fb.Called("Seek " + std::to_string(c.start))) << label;
        EXPECT_TRUE(fb.Called("Play")) << label;
        // The device is told the range it loops, before it plays.
        const std::string loop =
            "SetLoop " + std::to_string(c.start) + " " + std::to_string(c.end) + (c.once ? " once" : "");
        EXPECT_TRUE(fb.Called(loop)) << label;
        EXPECT_LT(fb.IndexOf("Open"), fb.IndexOf(loop)) << label;
        EXPECT_LT(fb.IndexOf(loop), fb.IndexOf("Seek")) << label;
    }
}

TEST_F(PlayerTest, AMalformedRangeIsReportedOnceAndNothingPlays) {
    struct Case {
        std::vector<std::string> range;
        std::string box;
        std::int32_t start;
    } cases[] = {
        {{"abc"}, "Box Kelvorix: 'abc' is not a valid integer value.", 0},
        {{"-700", "x"}, "Box Kelvorix: 'x' is not a valid integer value.", -700},
        {{"0", "!"}, "Box Kelvorix: '' is not a valid integer value.", 0},
    };
    for (const Case& c : cases) {
        fb.calls.clear();
        std::vector<std::string> arguments = {"theme.mid", "80", "70"};
        arguments.insert(arguments.end(), c.range.begin(), c.range.end());
        PlayRange range;
        WithPlayer(arguments, [&] { range = Player().Range(); });
        EXPECT_EQ(fb.CallsStartingWith("Box"), std::vector<std::string>{c.box});
        EXPECT_EQ(range.start, c.start);
        EXPECT_EQ(range.end, 30000);
        EXPECT_FALSE(range.playOnce);
        EXPECT_TRUE(fb.CallsStartingWith("Seek").empty());
        EXPECT_FALSE(fb.Called("Play"));
    }
}

// The reading on its own: a number that fails leaves what was read before it.
TEST(PlayRangeTest, AFailedNumberLeavesWhatWasReadBeforeIt) {
    struct Case {
        std::vector<std::string> arguments;
        PlayRange left;
    } cases[] = {
        {{"theme.mid", "80", "70", "abc"}, {0, 30000, false}},
        {{"theme.mid", "80", "70", "-700", "x"}, {-700, 30000, false}},
        {{"theme.mid", "80", "70", "-700", "!x"}, {-700, 30000, false}},
    };
    for (const Case& c : cases) {
        const platform::CommandLine commandLine("/games/quest/music/kelvorix", c.arguments);
        PlayRange range{5, 6, true};
        EXPECT_THROW(ReadPlayRange(commandLine, 30000, range), platform::EConvertError);
        EXPECT_EQ(range.start, c.left.start) << c.arguments.back();
        EXPECT_EQ(range.end, c.left.end) << c.arguments.back();
        EXPECT_EQ(range.playOnce, c.left.playOnce) << c.arguments.back();
    }
    // Empty elements are no arguments: "" before "500" leaves "500" argument 4.
    const platform::CommandLine gapped("/k", {"theme.mid", "", "80", "70", "500", "!900"});
    PlayRange range;
    ReadPlayRange(gapped, 30000, range);
    EXPECT_EQ(range.start, 500);
    EXPECT_EQ(range.end, 900);
    EXPECT_TRUE(range.playOnce);
}

TEST_F(PlayerTest, EveryRowOfTheTickTable) {
    struct Case {
        bool host;
        std::int32_t position;  // EndPos is 1000
        bool once;
        bool restart, terminate;
    } cases[] = {
        {true, 999, false, false, false}, {true, 999, true, false, false},  {true, 1000, false, true, false},
        {true, 1500, false, true, false}, {true, 1000, true, false, true},  {false, 999, false, false, true},
        {false, 999, true, false, true},  {false, 1000, false, true, true}, {false, 1000, true, false, true},
    };
    for (const Case& c : cases) {
        WithPlayer({"theme.mid", "80", "70", "0", c.once ? "!1000" : "1000"}, [&] {
            if (!c.host) WithoutHost();
            fb.sequencer.playing = false;
            fb.sequencer.position = c.position;
            fb.calls.clear();
            Player().CheckHostAndRange();
            const bool restarted = fb.Called("Seek 0") && fb.Called("Play");
            EXPECT_EQ(restarted, c.restart) << c.host << " " << c.position << " " << c.once;
            EXPECT_EQ(TerminateRequested(), c.terminate) << c.host << " " << c.position << " " << c.once;
            EXPECT_TRUE(fb.Called("CloseSnapshot"));
        });
        sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
    }
}

TEST_F(PlayerTest, ATickWithoutAProcessListDoesNothing) {
    for (const bool noSnapshot : {true, false}) {
        WithPlayer({"theme.mid", "80", "70", "0", "!1000"}, [&] {
            WithoutHost();
            fb.sequencer.position = 5000;
            sys().snapshotFails = noSnapshot;
            sys().firstEntryFails = !noSnapshot;
            fb.calls.clear();
            Player().CheckHostAndRange();
            EXPECT_FALSE(TerminateRequested());
            EXPECT_TRUE(fb.CallsStartingWith("Seek").empty());
        });
        sys().snapshotFails = sys().firstEntryFails = false;
    }
}

TEST_F(PlayerTest, TheWalkStopsAtTheFirstHostProcess) {
    sys().processes = {{1, "a"}, {500, "quest.exe"}, {2, "b"}, {3, "c"}};
    std::size_t scanned = 0;
    WithPlayer({"theme.mid", "80", "70"}, [&] {
        fb.calls.clear();
        Player().CheckHostAndRange();
        EXPECT_FALSE(TerminateRequested());
        scanned = fb.calls.size();
    });
    EXPECT_GT(scanned, 0u);
}

TEST_F(PlayerTest, TicksAfterTheFirstLookAtTheHostItFoundAlone) {
    WithPlayer({"theme.mid", "80", "70"}, [&] {
        Player().CheckHostAndRange();
        const int snapshots = sys().snapshots;
        for (int tick = 0; tick < 5; ++tick) Player().CheckHostAndRange();
        EXPECT_EQ(sys().snapshots, snapshots);
        EXPECT_FALSE(TerminateRequested());
        // The host ends: the next tick walks the list, finds none, and ends the program.
        WithoutHost();
        Player().CheckHostAndRange();
        EXPECT_EQ(sys().snapshots, snapshots + 1);
        EXPECT_TRUE(TerminateRequested());
    });
}

// Start-up's scan hands the host it found to the ticks: a run walks the
// process list at start-up and then only once the kept host has ended or
// turned into another program, with the answer a walk would give.
TEST_F(PlayerTest, TheTicksStartFromTheHostThatTheStartUpScanFound) {
    struct Case {
        const char* what;
        std::function<void()> change;  // at 1000 ms
        int snapshots;                 // by the run's end
        bool ends;                     // the program ends on the change
    } cases[] = {
        {"the host runs on", [] {}, 1, false},
        {"the host ends", [this] { WithoutHost(); }, 2, true},
        {"the host runs another program",
         [this] {
             sys().processes = {{1, "systemd"}, {500, "sleep"}, {1000, "kelvorix"}};
         },
         2, true},
        {"the host ends and another starts",
         [this] {
             sys().processes = {{1, "systemd"}, {600, "quest.exe"}, {1000, "kelvorix"}};
         },
         2, false},
    };
    for (const Case& c : cases) {
        fb.sys().snapshots = 0;
        fb.sys().watches = 0;
        sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
        bool changed = false;
        sys().onProcessLook = [&] {
            if (sys().now >= 1000 && !changed) {
                changed = true;
                c.change();
            }
            // Ends a run that the change leaves playing.
            if (sys().now >= 3000) WithoutHost();
        };
        EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0) << c.what;
        EXPECT_GE(fb.sys().watches, 1) << c.what;
        // The walk that finds the host gone at 3000 ms adds one.
        const int walks = c.ends ? c.snapshots : c.snapshots + 1;
        EXPECT_EQ(sys().snapshots, walks) << c.what;
        if (c.ends) {
            EXPECT_LE(sys().now, 1000 + 120) << c.what;
        } else {
            EXPECT_GE(sys().now, 3000) << c.what;
        }
    }
}

TEST_F(PlayerTest, WithoutProcessWatchesTheTicksWalkAsBefore) {
    sys().watchFails = true;
    HostEndsAt(1000);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_GE(sys().now, 1000);
    EXPECT_LE(sys().now, 1000 + 120);
    // The start-up scan and about one walk a tick.
    EXPECT_GE(sys().snapshots, 1 + 1000 / 120);
}

TEST_F(PlayerTest, TheLoopRestartsTheRangeAndEndsWithinATickOfTheHost) {
    HostEndsAt(2500);
    EXPECT_EQ(Run({"theme.mid", "80", "70", "200", "1000"}), 0);
    // 200 to 1000 lasts 800 ms: restarts near 800, 1600 and 2400.
    EXPECT_EQ(fb.CallsStartingWith("Seek 200").size(), 4u);
    EXPECT_GE(sys().now, 2500);
    EXPECT_LE(sys().now, 2500 + 120);
}

TEST_F(PlayerTest, TicksGoOnInsideALoopOfTheSystemsOwnWhichTheHostsEndLeaves) {
    // A menu held open from 100 ms for longer than the host runs.
    win().systemLoop = {100, 10000};
    HostEndsAt(2500);
    EXPECT_EQ(Run({"theme.mid", "80", "70", "200", "1000"}), 0);
    EXPECT_TRUE(fb.Called("SystemLoop begins at 120"));
    // The range restarts inside the loop near 800, 1600 and 2400, as outside it.
    EXPECT_EQ(fb.CallsStartingWith("Seek 200").size(), 4u);
    // The tick that finds the host gone leaves the loop, and the program ends.
    const std::vector<std::string> left = fb.CallsStartingWith("SystemLoop left at ");
    ASSERT_EQ(left.size(), 1u);
    const int at = std::stoi(left[0].substr(std::string("SystemLoop left at ").size()));
    EXPECT_GE(at, 2500);
    EXPECT_LE(at, 2500 + 120);
    EXPECT_LE(sys().now, 2500 + 120);
}

TEST_F(PlayerTest, TheMusicStopsBeforeAnyWindowIsDestroyed) {
    HostEndsAt(500);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    const int close = fb.IndexOf("Close");
    ASSERT_GE(close, 0);
    const int destroyed = fb.IndexOf("DestroyWindow");
    ASSERT_GE(destroyed, 0);
    EXPECT_LT(close, destroyed);
}

TEST_F(PlayerTest, APlayOnceRangeEndsTheProgramAtItsEnd) {
    EXPECT_EQ(Run({"theme.mid", "80", "70", "0", "!600"}), 0);
    EXPECT_GE(sys().now, 600);
    EXPECT_LE(sys().now, 600 + 120);
    EXPECT_EQ(fb.CallsStartingWith("Seek").size(), 1u);
}

TEST_F(PlayerTest, AStartAtTheEndIsRewoundByThePlay) {
    // The component's rewind rule: a play at the device's end starts over.
    HostEndsAt(100);
    EXPECT_EQ(Run({"theme.mid", "80", "70", "30000"}), 0);
    EXPECT_TRUE(fb.Called("Seek 30000"));
    // The next call to the device (the take-over of the slot lies between).
    std::size_t next = static_cast<std::size_t>(fb.IndexOf("Seek 30000")) + 1;
    while (next < fb.calls.size() && fb.calls[next].rfind("Slot", 0) == 0) ++next;
    ASSERT_LT(next, fb.calls.size());
    EXPECT_EQ(fb.calls[next], "Seek 0");
}

TEST_F(PlayerTest, AFileThatCannotBeOpenedIsReportedOnceAndTheHostStillCounts) {
    for (const bool silently : {false, true}) {
        fb.calls.clear();
        fb.sequencer.openError = silently ? "" : "The file is not a valid MIDI file";
        fb.sequencer.openFailsSilently = silently;
        HostEndsAt(3000);
        EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
        EXPECT_EQ(fb.CallsStartingWith("Box"),
                  std::vector<std::string>{silently ? "Box Kelvorix: Unknown error code."
                                                    : "Box Kelvorix: The file is not a valid MIDI file."});
        EXPECT_GE(sys().now, 3000);
        EXPECT_LE(sys().now, 3000 + 120);
        sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
    }
}

TEST_F(PlayerTest, TicksGoOnInsideABoxThatWaitsForTheUser) {
    win().boxDismissAfterMs = -1;  // nobody presses OK
    fb.sequencer.openError = "The file is not a valid MIDI file";
    HostEndsAt(1000);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    // The tick after the host's end ends the box; the loop that follows
    // ends after its first message, the next tick.
    EXPECT_LE(sys().now, 1000 + 2 * 120);
}

class WindowsTest : public PlayerTest {
protected:
    // Ids the fake gives in creation order: application window, player window, about window.
    static constexpr platform::WindowId kPlayer = 101, kAbout = 102;
    // The user restores or minimizes the player window through the desktop.
    void PlayerStateChangesAt(std::int64_t at, ShowState state) {
        platform::Event change;
        change.kind = fake::EventKind::StateChanged;
        change.window = kPlayer;
        change.state = state;
        win().Schedule(at, change);
    }
    void Restore(std::int64_t at) { PlayerStateChangesAt(at, ShowState::Normal); }
    void Minimize(std::int64_t at) { PlayerStateChangesAt(at, ShowState::Minimized); }
    const platform::WindowSpec& Spec(platform::WindowId id) { return win().windows[id].spec; }
    ShowState State(platform::WindowId id) { return win().windows[id].state; }
};

TEST_F(WindowsTest, ThePlayerStartsAsAMinimizedTaskbarButtonOnly) {
    HostEndsAt(500);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_TRUE(fb.Called("Show 101 Minimized"));
    EXPECT_FALSE(fb.Called("Show 101 Normal"));
    EXPECT_TRUE(Spec(kPlayer).showInTaskbar);
    EXPECT_FALSE(Spec(kAbout).showInTaskbar);
    EXPECT_EQ(Spec(kPlayer).title, "Kelvorix");
    EXPECT_EQ(Spec(kPlayer).width, 112);
    EXPECT_EQ(Spec(kPlayer).height, 40);
    EXPECT_EQ(Spec(kPlayer).left, (1024 - 112) / 2);
    EXPECT_EQ(Spec(kPlayer).top, (768 - 40) / 2);
    EXPECT_FALSE(win().windows[kAbout].everShown);
}

// Where the application window holds the taskbar button, it alone carries
// the title "Kelvorix", and the player window is captioned "audio"; where
// the player window holds the button, it carries the title.
TEST_F(WindowsTest, ThePlayerWindowIsCaptionedAudioWhereTheApplicationWindowHoldsTheButton) {
    for (const bool applicationButton : {true, false}) {
        SCOPED_TRACE(applicationButton ? "the application window's button" : "the player window's button");
        fb.calls.clear();
        win().windows.clear();
        win().taskbarButtonIsTheApplicationWindows = applicationButton;
        sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
        HostEndsAt(500);
        EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
        EXPECT_TRUE(Spec(100).applicationWindow);
        EXPECT_EQ(Spec(100).title, "Kelvorix");
        EXPECT_EQ(Spec(kPlayer).title, applicationButton ? "audio" : "Kelvorix");
        EXPECT_EQ(fb.Called("SetTitle audio"), applicationButton);
    }
}

TEST_F(WindowsTest, AboutTogglesTheAboutWindowBesideThePlayer) {
    HostEndsAt(5000);
    Restore(100);
    win().ScheduleClick(1000, kPlayer, 10, 28);  // [about]
    win().ScheduleClick(2000, kPlayer, 10, 28);  // [about] again
    win().ScheduleClick(3000, kPlayer, 10, 28);  // and again
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_EQ(fb.CallsStartingWith("Show 102"),
              (std::vector<std::string>{"Show 102 Normal", "Show 102 Hidden", "Show 102 Normal"}));
    EXPECT_EQ(Spec(kAbout).left, Spec(kPlayer).left + 112);
    EXPECT_EQ(Spec(kAbout).top, Spec(kPlayer).top);
    EXPECT_EQ(Spec(kAbout).height, 40);
    EXPECT_EQ(Spec(kAbout).width, 157);
}

TEST_F(WindowsTest, TheAboutWindowGoesBesideThePlayerWhereverTheUserMovedIt) {
    HostEndsAt(3000);
    Restore(100);
    platform::Event moved;
    moved.kind = fake::EventKind::Moved;
    moved.window = kPlayer;
    moved.x = 100;
    moved.y = 120;
    win().Schedule(500, moved);
    win().ScheduleClick(1000, kPlayer, 10, 28);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_EQ(Spec(kAbout).left, 212);
    EXPECT_EQ(Spec(kAbout).top, 120);
}

TEST_F(WindowsTest, AClickOnThePlayerOrItsOtherLabelsMinimizesItAndHidesTheAboutWindow) {
    struct Case {
        const char* part;
        int x, y;
    } cases[] = {{"window", 108, 2}, {"title", 10, 10}, {"credit", 20, 3}, {"year", 60, 26}};
    for (const Case& c : cases) {
        fb.calls.clear();
        HostEndsAt(5000);
        Restore(100);
        win().ScheduleClick(1000, kPlayer, 10, 28);  // show the about window
        win().ScheduleClick(2000, kPlayer, c.x, c.y);
        EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
        EXPECT_EQ(fb.CallsStartingWith("Show 102"), (std::vector<std::string>{"Show 102 Normal", "Show 102 Hidden"}))
            << c.part;
        EXPECT_EQ(fb.CallsStartingWith("Show 101"),
                  (std::vector<std::string>{"Show 101 Minimized", "Show 101 Minimized"}))
            << c.part;
        sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
        win().scheduled.clear();
    }
}

TEST_F(WindowsTest, TheAboutWindowGoesToTheTaskbarAndBackWithThePlayer) {
    // Minimized and restored through the desktop, not by a click: a shown
    // about window leaves and returns with the player, and stays shown as
    // far as "[about]" is concerned; a hidden one stays hidden.
    struct Case {
        const char* name;
        bool shownBefore;
        std::vector<std::string> shows;
    } cases[] = {
        {"shown", true, {"Show 102 Normal", "Show 102 Hidden", "Show 102 Normal", "Show 102 Hidden"}},
        {"hidden", false, {"Show 102 Normal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fb.calls.clear();
        win().scheduled.clear();
        sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
        HostEndsAt(6000);
        Restore(100);
        if (c.shownBefore) win().ScheduleClick(1000, kPlayer, 10, 28);
        Minimize(2000);
        Restore(3000);
        win().ScheduleClick(4000, kPlayer, 10, 28);  // [about]: hides a shown one, shows a hidden one
        EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
        EXPECT_EQ(fb.CallsStartingWith("Show 102"), c.shows);
        EXPECT_EQ(Spec(kAbout).left, Spec(kPlayer).left + 112);
    }
}

TEST_F(WindowsTest, ADoubleClickIsOneClickAndAPressLeftOutsideIsNone) {
    HostEndsAt(5000);
    Restore(100);
    win().ScheduleClick(1000, kPlayer, 10, 28);
    win().ScheduleClick(1200, kPlayer, 10, 28);  // second click of a double click
    platform::Event press;
    press.kind = fake::EventKind::ButtonPress;
    press.window = kPlayer;
    press.x = 10;
    press.y = 28;
    platform::Event release = press;
    release.kind = fake::EventKind::ButtonRelease;
    release.x = 100;  // released outside [about]
    win().Schedule(3000, press);
    win().Schedule(3001, release);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_EQ(fb.CallsStartingWith("Show 102"), (std::vector<std::string>{"Show 102 Normal"}));
}

TEST_F(WindowsTest, TheAboutWindowAloneEndsOnAClickOnAnyPart) {
    struct Case {
        const char* part;
        int x, y;
    } cases[] = {{"window", 150, 35}, {"heading", 9, 9}, {"rights", 9, 30}};
    for (const Case& c : cases) {
        fb.calls.clear();
        // Info: application window 100, the about window 101.
        win().ScheduleClick(700, 101, c.x, c.y);
        EXPECT_EQ(Run({"info"}), 0) << c.part;
        EXPECT_TRUE(fb.Called("Show 101 Normal")) << c.part;
        EXPECT_GE(sys().now, 700);
        EXPECT_EQ(Spec(101).left, (1024 - 157) / 2);
        EXPECT_EQ(Spec(101).top, (768 - 39) / 2);
        EXPECT_FALSE(fb.Called("Snapshot"));
        win().scheduled.clear();
    }
}

// "info" started with a request to show the program maximized shows the
// about window maximized; started minimized, only its taskbar button, and
// restoring that shows the window in its normal state. The playing copy's
// player window stays a minimized button whatever the request.
TEST_F(WindowsTest, TheFirstWindowShownTakesTheStartRequest) {
    platform::Event restore;
    restore.kind = fake::EventKind::StateChanged;
    restore.window = 101;
    restore.state = ShowState::Normal;
    struct Case {
        const char* what;
        std::optional<ShowState> request;
        std::vector<std::string> shows;
    } cases[] = {
        {"no request", std::nullopt, {"Show 101 Normal"}},
        {"maximized", ShowState::Maximized, {"Show 101 Maximized"}},
        {"minimized", ShowState::Minimized, {"Show 101 Minimized"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fb.calls.clear();
        win().scheduled.clear();
        win().startShowRequest = c.request;
        win().startShowRequests = 0;
        if (c.request == ShowState::Minimized) win().Schedule(300, restore);
        // Maximized, the window takes the screen: a click far beyond its own size is on it.
        if (c.request == ShowState::Maximized) {
            win().ScheduleClick(700, 101, 600, 500);
        } else {
            win().ScheduleClick(700, 101, 150, 35);
        }
        EXPECT_EQ(Run({"info"}), 0);
        EXPECT_EQ(fb.CallsStartingWith("Show 101"), c.shows);
        EXPECT_EQ(win().startShowRequests, 1);
        // The click ends the program, as it does on a shown window.
        EXPECT_GE(sys().now, 700);
        EXPECT_LE(sys().now, 710);
    }

    fb.calls.clear();
    win().scheduled.clear();
    win().startShowRequest = ShowState::Maximized;
    win().startShowRequests = 0;
    HostEndsAt(500);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_EQ(fb.CallsStartingWith("Show 101"), (std::vector<std::string>{"Show 101 Minimized"}));
    EXPECT_EQ(win().startShowRequests, 0);
}

TEST_F(WindowsTest, ANewerCopysQuitMessageEndsThePlayer) {
    platform::Event quit;
    quit.kind = fake::EventKind::Quit;
    quit.window = 100;
    win().Schedule(700, quit);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_GE(sys().now, 700);
    EXPECT_LT(sys().now, 800);
    EXPECT_TRUE(fb.Called("Close"));
}

}  // namespace
