// What each command line does: the calls made, their order, and the exit code.
#include <gtest/gtest.h>

#include "launcher/startup.h"
#include "platform/application.h"
#include "program_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// Every run in these tests adds to the one call list in `fb`, which the helpers below search. A
// test that calls `Run` twice and asks about the second run alone therefore has to clear
// `fb.calls` in between.
class StartupTest : public ProgramTest {
protected:
    bool Scanned() const { return fb.Called("Snapshot"); }
    bool AnyWindow() const { return !fb.CallsStartingWith("CreateWindow").empty(); }
    // Keeps the order in which the volumes were set, so comparing the result also checks that wave
    // comes before MIDI. `rfind` with position 0 can match only at the start of the call, which
    // makes it a prefix test.
    Calls Volumes() const {
        Calls volumes;
        for (const std::string& call : fb.calls) {
            if (call.rfind("SetWaveVolume", 0) == 0 || call.rfind("SetMidiVolume", 0) == 0) volumes.push_back(call);
        }
        return volumes;
    }
};

TEST_F(StartupTest, NoArgumentsDoNothing) {
    EXPECT_EQ(Run({}), 0);
    EXPECT_FALSE(Scanned());
    EXPECT_TRUE(Volumes().empty());
    EXPECT_FALSE(AnyWindow());
}

// 40 percent of 255 is 102, or 0x66, repeated in all four bytes of the wave word. 60 percent for
// MIDI gives 0x9900 in both 16-bit halves. No scan and no window search may happen, so "nil" works
// without a host.
TEST_F(StartupTest, NilSetsTheVolumesOnlyInAnyLetterCase) {
    for (const char* keyword : {"nil", "NIL", "NiL"}) {
        fb.calls.clear();
        EXPECT_EQ(Run({keyword, "40", "60"}), 0);
        EXPECT_EQ(Volumes(), (Calls{"SetWaveVolume 0x66666666", "SetMidiVolume 0x99009900"})) << keyword;
        EXPECT_FALSE(Scanned());
        EXPECT_FALSE(AnyWindow());
        EXPECT_TRUE(fb.CallsStartingWith("FindWindow").empty());
    }
}

// The position of an argument decides which volume it means: in "nil nil 70" the second "nil"
// holds the wave place open, so 70 still goes to MIDI.
TEST_F(StartupTest, NilSkipsWhatIsMissingOrNil) {
    struct Case {
        std::vector<std::string> arguments;
        Calls volumes;
    } cases[] = {
        {{"nil"}, {}},
        {{"nil", "nil", "70"}, {"SetMidiVolume 0xB280B280"}},
        {{"nil", "40"}, {"SetWaveVolume 0x66666666"}},
        {{"nil", "40", "nil"}, {"SetWaveVolume 0x66666666"}},
        {{"nilx", "40", "60"}, {}},  // only begins with nil: no keyword, no such file
    };
    for (const Case& c : cases) {
        fb.calls.clear();
        EXPECT_EQ(Run(c.arguments), 0);
        EXPECT_EQ(Volumes(), c.volumes) << c.arguments[0] << " " << c.arguments.size();
        EXPECT_FALSE(AnyWindow());
    }
}

// Pins the whole order of a normal run: scan, volumes, application title, player window, opening
// the file, then the second window. The host has to end, because playing goes on while it runs.
TEST_F(StartupTest, AFileBesideTheExecutableWithAHostPlaysUntilTheHostEnds) {
    HostEndsAt(2000);
    EXPECT_EQ(Run({"theme.mid", "80", "70", "0", "!15000"}), 0);
    const int scan = fb.IndexOf("Snapshot");
    const int wave = fb.IndexOf("SetWaveVolume 0xCCCCCCCC");
    const int midi = fb.IndexOf("SetMidiVolume 0xB280B280");
    const int title = fb.IndexOf("CreateApplicationWindow Kelvorix");
    const int form1 = fb.IndexOf("CreateWindow Kelvorix 112x78");
    const int open = fb.IndexOf("Open /games/quest/music/theme.mid");
    const int form2 = fb.IndexOf("CreateWindow  157x39");
    // Only the scan needs comparing with zero. Each index after it must be larger than the one
    // before, so a negative index anywhere in the chain fails the test.
    ASSERT_GE(scan, 0);
    EXPECT_LT(scan, wave);
    EXPECT_LT(wave, midi);
    EXPECT_LT(midi, title);
    EXPECT_LT(title, form1);
    EXPECT_LT(form1, open);
    EXPECT_LT(open, form2);
    EXPECT_TRUE(fb.Called("Close"));
}

// The file exists here, so the run gets past the file check and it is the scan that stops it,
// before a volume is touched.
TEST_F(StartupTest, AFileWithoutAHostEndsAfterTheScan) {
    WithoutHost();
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_TRUE(Scanned());
    EXPECT_TRUE(Volumes().empty());
    EXPECT_FALSE(AnyWindow());
}

// The working folder and the folder above the executable both hold a theme.mid, yet the run ends
// before the scan, as neither is the executable's own folder.
TEST_F(StartupTest, TheFileIsLookedForBesideTheExecutableOnly) {
    sys().cwd = "/elsewhere";
    sys().files = {"/elsewhere/theme.mid", "/games/quest/theme.mid"};
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_FALSE(Scanned());
    // A name that climbs out of the folder is followed.
    fb.calls.clear();
    // With no host in the list the second run stops right after the scan. That the scan took place
    // is the proof that the file was found.
    sys().processes = {{1, "systemd"}};
    // The name is joined to the folder as it stands, so the fake needs an entry with the ".."
    // still in it; "/games/quest/theme.mid" is already listed.
    sys().files.insert("/games/quest/music/../theme.mid");
    EXPECT_EQ(Run({"../theme.mid"}), 0);
    EXPECT_TRUE(Scanned());
}

// A "nil" as argument 2 or 3 lets a missing file through the file check. The run then scans, sets
// the volume that is not "nil" and goes as far as trying to open the absent file.
TEST_F(StartupTest, AMissingFileEndsAtOnceUnlessNilStandsInArgumentTwoOrThree) {
    EXPECT_EQ(Run({"absent.mid", "80", "70"}), 0);
    EXPECT_FALSE(Scanned());
    EXPECT_TRUE(Volumes().empty());

    fb.calls.clear();
    HostEndsAt(1000);
    EXPECT_EQ(Run({"absent.mid", "nil", "70"}), 0);
    EXPECT_TRUE(Scanned());
    EXPECT_EQ(Volumes(), (Calls{"SetMidiVolume 0xB280B280"}));
    EXPECT_TRUE(fb.Called("Open /games/quest/music/absent.mid"));
}

TEST_F(StartupTest, ExitWithoutAHostScansAndEnds) {
    WithoutHost();
    EXPECT_EQ(Run({"EXIT"}), 0);
    EXPECT_TRUE(Scanned());
    EXPECT_FALSE(AnyWindow());
}

// The file list is emptied and the sequencer set to fail on opening, so any attempt to open
// something would show up as a call, a box or a diagnostic line.
TEST_F(StartupTest, ExitWithAHostSetsTheVolumesAndEndsWithoutOpeningAFile) {
    sys().files.clear();
    fb.sequencer.openError = "The specified file was not found";
    EXPECT_EQ(Run({"exit", "50", "60"}), 0);
    EXPECT_EQ(Volumes(), (Calls{"SetWaveVolume 0x80808080", "SetMidiVolume 0x99009900"}));
    EXPECT_TRUE(fb.CallsStartingWith("Open").empty());
    EXPECT_TRUE(fb.CallsStartingWith("Box").empty());
    EXPECT_FALSE(fb.Called("Play"));
    EXPECT_FALSE(AnyWindow());
    EXPECT_TRUE(sys().diagnostics.empty()) << ::testing::PrintToString(sys().diagnostics);
}

// What start-up says on standard error when it ends early: one line for a
// missing MIDI file or a host that does not run, nothing for the keywords.
TEST_F(StartupTest, EarlyEndsSayWhyInOneLineExceptForKeywords) {
    // "save 1 x" stops at the file check and "save 1 nil" gets past it but finds no host. Both are
    // silent, though the same two ends are reported for a MIDI file.
    struct Case {
        std::vector<std::string> arguments;
        bool hostRuns;
        std::vector<std::string> said;
    } cases[] = {
        {{"gone.mid", "80", "70"}, true, {"kelvorix: the MIDI file /games/quest/music/gone.mid does not exist"}},
        {{"theme.mid", "80", "70"},
         false,
         {"kelvorix: no program of the folder /games/quest/ runs; nothing is played"}},
        {{"exit"}, false, {}},
        {{"exit"}, true, {}},
        {{"save", "1", "x"}, true, {}},
        {{"save", "1", "nil"}, false, {}},
        {{}, true, {}},
    };
    for (const Case& c : cases) {
        sys().diagnostics.clear();
        // The process list is put back to one without a host for each case before "quest.exe" is
        // added, so a host from an earlier case cannot carry over.
        WithoutHost();
        if (c.hostRuns) sys().processes.push_back({7, "quest.exe"});
        EXPECT_EQ(Run(c.arguments), 0);
        EXPECT_EQ(sys().diagnostics, c.said) << ::testing::PrintToString(c.arguments);
    }
}

// Argument 2 picks the file, save3.txt, and the arguments after it are written with nothing
// between them: "120" and "480" become "120480". The run then ends because no file called "save"
// lies beside the executable.
TEST_F(StartupTest, SaveWritesTheListAndEndsAtTheFileGate) {
    EXPECT_EQ(Run({"save", "3", "120", "480"}), 0);
    EXPECT_EQ(sys().written.at("pozice/save3.txt"), "120480");
    EXPECT_FALSE(Scanned());
    EXPECT_FALSE(AnyWindow());
}

// The "nil" takes the run past the file check, after which its arguments are read as for any file:
// "save" is the name to open and the slot number 3 is also the wave volume. 3 percent of 255 is
// 7.65, rounded to 8, hence 0x08080808.
TEST_F(StartupTest, SaveWithNilGoesOnAndItsLoopEndsAtOnce) {
    EXPECT_EQ(Run({"save", "3", "nil"}), 0);
    EXPECT_EQ(sys().written.at("pozice/save3.txt"), "nil");
    EXPECT_TRUE(Scanned());
    EXPECT_EQ(Volumes(), (Calls{"SetWaveVolume 0x08080808"}));
    EXPECT_TRUE(fb.Called("Open /games/quest/music/save"));
    // The pending quit message ends the loop before the first tick.
    EXPECT_EQ(fb.CallsStartingWith("Snapshot").size(), 1u);
}

TEST_F(StartupTest, AConversionErrorInArgumentTwoEndsWithExitCodeOne) {
    EXPECT_EQ(Run({"theme.mid", "loud", "70"}), 1);
    EXPECT_TRUE(Volumes().empty());
    EXPECT_FALSE(AnyWindow());
    EXPECT_TRUE(fb.Called(
        "Box Application Error: Exception EConvertError in module kelvorix.\n'loud' is not a valid integer value."));
    // The box breaks the message after the module name; on standard error the break becomes a
    // blank, so the report stays on one line.
    EXPECT_EQ(sys().diagnostics.back(),
              "Application Error: Exception EConvertError in module kelvorix. 'loud' is not a valid integer value.");
}

// The fatal box names where in its module the code that raised the error
// lies: the same place for every malformed number, another for a failed save.
TEST_F(StartupTest, TheFatalBoxNamesTheAddressOfTheCodeThatRaisedTheError) {
    std::vector<const void*> asked;
    // Stands in for the system's address lookup. It notes which address was asked about and
    // answers with a fixed offset, which the box prints as eight hexadecimal digits: 0x1A2B3
    // becomes 0001A2B3.
    sys().moduleOffset = [&asked](const void* address, std::uintptr_t& offset) {
        asked.push_back(address);
        offset = 0x1A2B3;
        return true;
    };
    EXPECT_EQ(Run({"theme.mid", "loud", "70"}), 1);
    EXPECT_TRUE(
        fb.Called("Box Application Error: Exception EConvertError in module kelvorix at 0001A2B3.\n"
                  "'loud' is not a valid integer value."));
    EXPECT_EQ(Run({"theme.mid", "50", "soft"}), 1);
    sys().files.insert("pozice");  // a file where the folder would be made
    EXPECT_EQ(Run({"save", "3", "120"}), 1);
    // Three failing runs, one lookup for each box. The first two fail on different arguments but
    // share an address, because the same code raises both conversion errors; the failed save is
    // raised elsewhere.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[0], nullptr);
    EXPECT_EQ(asked[0], asked[1]);
    EXPECT_NE(asked[0], asked[2]);
    EXPECT_FALSE(
        fb.CallsStartingWith("Box Application Error: Exception EInOutError in module kelvorix at 0001A2B3.\n").empty());
}

TEST_F(StartupTest, AFatalBoxClosesByItselfOnceTheHostHasEnded) {
    win().boxDismissAfterMs = -1;  // nobody clicks it
    HostEndsAt(2000);
    EXPECT_EQ(Run({"theme.mid", "eighty", "70"}), 1);
    ASSERT_TRUE(fb.Called(
        "Box Application Error: Exception EConvertError in module kelvorix.\n'eighty' is not a valid integer value."));
    // With no click to close the box, its end has to follow the host's: not before 2000 ms, and at
    // most two guard intervals later.
    EXPECT_GE(sys().now, 2000);
    EXPECT_LE(sys().now, 2000 + 2 * static_cast<std::int64_t>(kHostGuardMs));
    EXPECT_FALSE(AnyWindow());
}

// Arguments are converted one at a time, each just before its use. The wave volume is therefore
// already changed when "x" fails, and it stays changed although the run ends with code 1.
TEST_F(StartupTest, AValidArgumentTwoIsSetBeforeArgumentThreeFails) {
    EXPECT_EQ(Run({"theme.mid", "50", "x"}), 1);
    EXPECT_EQ(Volumes(), (Calls{"SetWaveVolume 0x80808080"}));
    EXPECT_FALSE(AnyWindow());
}

TEST_F(StartupTest, ArgumentCountDecidesWhichVolumesAreSet) {
    HostEndsAt(500);
    EXPECT_EQ(Run({"theme.mid", "50"}), 0);
    EXPECT_EQ(Volumes(), (Calls{"SetWaveVolume 0x80808080"}));

    // An empty element is no argument: 50 is argument 2.
    fb.calls.clear();
    HostEndsAt(500);
    // The second run needs a host in the list again, since a run without one ends after the scan
    // and sets no volume.
    sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
    EXPECT_EQ(Run({"theme.mid", "", "50"}), 0);
    EXPECT_EQ(Volumes(), (Calls{"SetWaveVolume 0x80808080"}));
}

TEST_F(StartupTest, BothVolumesNilPlaysWithoutTouchingThem) {
    HostEndsAt(500);
    EXPECT_EQ(Run({"theme.mid", "nil", "nil"}), 0);
    EXPECT_TRUE(Volumes().empty());
    EXPECT_TRUE(fb.Called("Play"));
}

TEST_F(StartupTest, WithoutADisplayTheMusicStillPlaysAndBoxesGoToStandardError) {
    win().available = false;
    HostEndsAt(1000);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_TRUE(fb.Called("Play"));
    EXPECT_FALSE(AnyWindow());

    fb.calls.clear();
    // Clears the process hook and lists the host again, so that the second run gets past the scan
    // and reaches the malformed argument.
    sys().onProcessLook = nullptr;
    sys().processes = {{1, "systemd"}, {500, "quest.exe"}, {1000, "kelvorix"}};
    EXPECT_EQ(Run({"theme.mid", "x"}), 1);
    EXPECT_EQ(sys().diagnostics.back(),
              "Application Error: Exception EConvertError in module kelvorix. 'x' is not a valid integer value.");
}

// Without a display the two lines of the about window go to standard error instead. The second
// half checks that the player window has no such replacement.
TEST_F(StartupTest, InfoWithoutADisplayWritesTheAboutWindowsLinesAndEnds) {
    win().available = false;
    EXPECT_EQ(Run({"info"}), 0);
    EXPECT_EQ(sys().diagnostics, (std::vector<std::string>{"Kelvorix background music", "(c) 2026 the Kelvorix team"}));
    EXPECT_FALSE(AnyWindow());

    // Playing without a display writes nothing of the player window.
    sys().diagnostics.clear();
    HostEndsAt(500);
    EXPECT_EQ(Run({"theme.mid", "80", "70"}), 0);
    EXPECT_TRUE(sys().diagnostics.empty()) << ::testing::PrintToString(sys().diagnostics);
}

}  // namespace

namespace {

// The title is the file name without its folder, cut before the first full stop, with "A" to "Z"
// lowered from the second character on. "/x/KELVORIX.EXE" gives "KELVORIX" and then "Kelvorix";
// ".hidden" has nothing before its full stop and gives an empty title.
TEST(DefaultTitle, IsTheExecutablesNameWithItsFirstLetterAsItIs) {
    fake::FakeBackend fb;
    platform::InstallBackend(&fb);
    // In the last case the strings are split after \x8D because a hexadecimal escape takes in
    // every hex digit that follows, and "B" and "b" are hex digits.
    struct Case {
        const char* path;
        const char* title;
    } cases[] = {
        {"/x/kelvorix", "kelvorix"},      // the player's own title differs in its capital
        {"/x/KELVORIX.EXE", "Kelvorix"},  // every letter after the first in lower case
        {"/x/kELVORIX", "kelvorix"},
        {"/x/Kelvorix.exe", "Kelvorix"},
        {"/x/my.game.exe", "my"},  // cut before the first "."
        {"/x/Music", "Music"},
        {"/x/.hidden", ""},
        {"/x/9LIVES", "9lives"},
        {"/x/P\xC5\x98\xC3\x8D"
         "B\xC4\x9AH.EXE",
         "P\xC5\x98\xC3\x8D"
         "b\xC4\x9Ah"},  // "A" to "Z" only
    };
    for (const Case& c : cases) EXPECT_EQ(platform::DefaultTitle(c.path), c.title) << c.path;
}

}  // namespace
