// The start-up process scan: own process passed over, copies asked to quit
// once each, the host recognised, "exit".
#include <gtest/gtest.h>

#include "guard/process_scan.h"
#include "launcher/startup_scan.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "program_fixture.h"

namespace {

class ScanTest : public ProgramTest {
protected:
    // "exit" runs the scan and nothing that needs a file or a window.
    int RunExit() { return Run({"exit"}); }
    // Start-up's scan on its own, in a run of its own: what it found.
    ProcessScan Scan(const std::vector<std::string>& arguments) {
        ProcessScan scan;
        EXPECT_EQ(fb.RunWith(arguments,
                             [&](platform::Application& application) {
                                 PlayerSlot slot;
                                 scan = ScanAtStartup(application, platform::CommandLine::FromSystem(), slot,
                                                      [this]() -> const HostCatalogue& { return Hosts(); });
                             }),
                  0);
        return scan;
    }
    // The catalogue of the run, built when the scan asks for it.
    const HostCatalogue& Hosts() {
        hosts_.Build();
        return hosts_;
    }
    HostCatalogue hosts_;
};

TEST_F(ScanTest, RecordsEveryProcessAndPassesOverItsOwn) {
    sys().processes = {{1, "Systemd"}, {7, "/usr/bin/Bash"}, {7, "/usr/bin/Bash"}, {1000, "kelvorix"}};
    EXPECT_EQ(Run({"exit"}), 0);
    EXPECT_TRUE(fb.CallsStartingWith("FindWindow").empty());
    EXPECT_TRUE(fb.CallsStartingWith("PostQuit").empty());
    fb.calls.clear();
    const ProcessScan scan = Scan({"exit"});
    EXPECT_EQ(scan.processNames, (std::vector<std::string>{"systemd", "/usr/bin/bash", "/usr/bin/bash", "kelvorix"}));
    EXPECT_TRUE(fb.CallsStartingWith("FindWindow").empty());
    EXPECT_TRUE(fb.CallsStartingWith("PostQuit").empty());
    EXPECT_FALSE(scan.hostRunning);
}

TEST_F(ScanTest, EachOtherCopyGetsOneSearchAndAtMostOneQuitMessage) {
    sys().processes = {{1, "init"},
                       {2000, "kelvorix"},
                       {1000, "kelvorix"},
                       {3000, "KELVORIX"},
                       {4000, "/games/quest/music/kelvorix"},
                       {5000, "/elsewhere/kelvorix"}};
    win().foreign = {{77, "Kelvorix"}, {78, "Kelvorix"}};
    EXPECT_EQ(RunExit(), 0);
    // 2000, 3000 and 4000 match by name or full path; 5000's field is a path
    // that is neither ours nor a bare name.
    EXPECT_EQ(fb.CallsStartingWith("PostQuit"),
              (std::vector<std::string>{"PostQuit 77", "PostQuit 77", "PostQuit 77"}));
}

TEST_F(ScanTest, ACopyWithoutAPlayerWindowIsLeftAlone) {
    sys().processes = {{2000, "kelvorix"}, {1000, "kelvorix"}};
    win().foreign = {{77, "Kelvorix background music"}};
    EXPECT_EQ(RunExit(), 0);
    EXPECT_EQ(fb.CallsStartingWith("FindWindow").size(), 1u);
    EXPECT_TRUE(fb.CallsStartingWith("PostQuit").empty());
}

// The default title of "kelvorix" is "kelvorix": a title search that ignores
// case (Windows) finds it for the player's "Kelvorix", so our own application
// window may be the first one found (after "info", or once a box has been
// shown): the search passes over it and ends. So are the windows of other
// copies that keep it (an "info" copy, a fatal box), which an exact search
// (X11) leaves alone.
TEST_F(ScanTest, TheSearchPassesOverOurOwnWindowAndNeverLoops) {
    struct Case {
        bool ignoresCase;
        std::vector<fake::ForeignWindow> others;
        std::vector<std::string> posted;
        std::size_t searches;
    } cases[] = {
        {true, {}, {}, 2},  // ours, then none
        {true, {{77, "Kelvorix"}}, {"PostQuit 77"}, 2},
        {true, {{78, "kelvorix"}}, {"PostQuit 78"}, 2},
        {false, {}, {}, 1},
        {false, {{77, "Kelvorix"}}, {"PostQuit 77"}, 1},
        {false, {{78, "kelvorix"}}, {}, 1},
    };
    for (const Case& c : cases) {
        fb.calls.clear();
        win().titleSearchIgnoresCase = c.ignoresCase;
        win().foreign = c.others;
        sys().processes = {{2000, "kelvorix"}, {1000, "kelvorix"}};
        // Our application window exists, under the default title, when the scan begins.
        sys().onSnapshot = [] { platform::CurrentApplication()->Initialize(); };
        EXPECT_EQ(Run({"exit"}), 0);
        EXPECT_TRUE(fb.Called("CreateApplicationWindow kelvorix 1x1")) << ::testing::PrintToString(fb.calls);
        EXPECT_EQ(fb.CallsStartingWith("PostQuit"), c.posted) << c.ignoresCase;
        EXPECT_EQ(fb.CallsStartingWith("FindWindow").size(), c.searches) << c.ignoresCase;
    }
}

TEST_F(ScanTest, TheHostIsRecognisedByNameOrPathInAnyCase) {
    sys().folders[".."] = {"Game.exe"};
    for (const char* field : {"GAME.EXE", "game.exe", "/GAMES/QUEST/game.exe", "/games/quest/Game.Exe"}) {
        sys().processes = {{1, "init"}, {42, field}, {1000, "kelvorix"}};
        EXPECT_TRUE(Scan({"exit"}).hostRunning) << field;
    }
    sys().processes = {{1, "init"}, {42, "/other/game.exe"}, {1000, "kelvorix"}};
    EXPECT_FALSE(Scan({"exit"}).hostRunning);
}

TEST_F(ScanTest, ALinuxGameOrScriptIsAHostOnlyWhileAProcessRunsItsFile) {
    sys().folders[".."] = {};
    // "sh" is a data file of a folder where every file is marked executable.
    sys().executables[".."] = {"lingame.x86_64", "start-the-long-game.sh", "sh"};
    const platform::FileKey game = fake::FakeFileKey("../lingame.x86_64");
    const platform::FileKey script = fake::FakeFileKey("../start-the-long-game.sh");
    const platform::FileKey shell = fake::FakeFileKey("/bin/sh");
    using fake::ProcessRunning;
    struct Case {
        const char* id;
        platform::ProcessEntry entry;
        bool host;
    } cases[] = {
        {"game", ProcessRunning(42, "lingame.x86_64", game), true},
        {"game-started-under-another-name", ProcessRunning(42, "game", game, {}, std::nullopt, "lingame.x86_64"), true},
        {"another-file-of-that-name", ProcessRunning(42, "lingame.x86_64", shell), false},
        {"script", ProcessRunning(42, "sh", shell, {"-e", "../start-the-long-game.sh"}, script, "start-the-long-"),
         true},
        {"script-by-its-interpreter", ProcessRunning(42, "sh", shell, {"start-the-long-game.sh"}, script, "sh"), true},
        {"another-script-of-that-name", ProcessRunning(42, "sh", shell, {"/tmp/start-the-long-game.sh"}, shell), false},
        {"the-system-shell", ProcessRunning(42, "sh", shell, {"-c", "sleep 5"}), false},
        {"bash", ProcessRunning(42, "bash", shell), false},
        {"name-alone", {42, "lingame.x86_64", "lingame.x86_64"}, false},  // nothing known of its file
    };
    for (const Case& c : cases) {
        sys().processes = {{1, "init"}, c.entry, {1000, "kelvorix"}};
        EXPECT_EQ(Scan({"exit"}).hostRunning, c.host) << c.id;
    }
}

TEST_F(ScanTest, AProcessIsAskedOnlyWhatCanStillMakeItAHost) {
    sys().folders[".."] = {"quest.exe"};
    auto details = std::make_shared<fake::FakeProcessDetails>();
    details->kernelName = "quest.exe";
    sys().processes = {{1, "init"}, {42, "bash", "", details}, {1000, "kelvorix"}};
    // A folder of "*.exe" files alone: no file and no kernel name is read.
    EXPECT_FALSE(Scan({"exit"}).hostRunning);
    EXPECT_EQ(details->kernelNameReads + details->executableReads + details->scriptReads, 0);
    // With an executable of another name: the kernel name of a process
    // whose command line matched nothing, and no file of a process of no
    // catalogued name.
    sys().executables[".."] = {"lingame"};
    EXPECT_FALSE(Scan({"exit"}).hostRunning);
    EXPECT_EQ(details->kernelNameReads, 1);
    EXPECT_EQ(details->executableReads + details->scriptReads, 0);
}

TEST_F(ScanTest, TheFirstHostOfTheWalkIsKeptSoThatTheNextCheckNeedNotWalk) {
    sys().folders[".."] = {"quest.exe", "questrv.exe"};
    sys().processes = {{1, "init"}, {42, "QuestRV.exe"}, {500, "quest.exe"}, {1000, "kelvorix"}};
    ProcessScan scan = Scan({"theme.mid", "50", "50"});
    ASSERT_TRUE(scan.hostRunning);
    ASSERT_TRUE(scan.hostWatch.Kept());
    HostCatalogue hosts;
    hosts.Build();
    const int snapshots = sys().snapshots;
    EXPECT_EQ(scan.hostWatch.Check(hosts), HostCheck::Running);
    EXPECT_EQ(sys().snapshots, snapshots);
    // It was the first host, 42: once that ends, a walk finds 500.
    sys().processes.erase(sys().processes.begin() + 1);
    EXPECT_EQ(scan.hostWatch.Check(hosts), HostCheck::Running);
    EXPECT_EQ(sys().snapshots, snapshots + 1);

    sys().processes = {{1, "init"}, {1000, "kelvorix"}};
    EXPECT_FALSE(Scan({"theme.mid", "50", "50"}).hostWatch.Kept());
}

// A script is a host by the file its interpreter runs: the host the scan
// keeps for the first tick stays the host while it runs its interpreter.
TEST_F(ScanTest, AScriptHostKeptByTheScanNeedsNoWalkAtTheNextCheck) {
    sys().folders[".."] = {};
    sys().executables[".."] = {"start-the-long-game.sh"};
    sys().processes = {{1, "init"},
                       fake::ProcessRunning(42, "bash", fake::FakeFileKey("/bin/bash"), {"../start-the-long-game.sh"},
                                            fake::FakeFileKey("../start-the-long-game.sh"), "start-the-long-"),
                       {1000, "kelvorix"}};
    ProcessScan scan = Scan({"theme.mid", "50", "50"});
    ASSERT_TRUE(scan.hostRunning);
    ASSERT_TRUE(scan.hostWatch.Kept());
    HostCatalogue hosts;
    hosts.Build();
    const int snapshots = sys().snapshots;
    EXPECT_EQ(scan.hostWatch.Check(hosts), HostCheck::Running);
    EXPECT_EQ(sys().snapshots, snapshots);
}

TEST_F(ScanTest, OurOwnExecutableInTheHostFolderCountsAsAHost) {
    sys().executable = "/games/quest/kelvorix.exe";
    sys().folders[".."] = {"kelvorix.exe"};
    sys().processes = {{1, "init"}, {1000, "kelvorix.exe"}};
    EXPECT_TRUE(Scan({"exit"}).hostRunning);
}

TEST_F(ScanTest, AnUnreadableProcessList) {
    // No snapshot at all: silent.
    sys().snapshotFails = true;
    EXPECT_EQ(Run({"theme.mid", "50", "50"}), 0);
    EXPECT_TRUE(fb.CallsStartingWith("Box").empty());
    EXPECT_TRUE(fb.CallsStartingWith("SetWaveVolume").empty());
    EXPECT_FALSE(Scan({"theme.mid", "50", "50"}).hostRunning);

    // The first entry cannot be read: one "error" box with the system's text,
    // trailing blanks and full stops removed, and the snapshot closed.
    fb.calls.clear();
    sys().snapshotFails = false;
    sys().firstEntryFails = true;
    EXPECT_EQ(Run({"theme.mid", "50", "50"}), 0);
    EXPECT_EQ(fb.CallsStartingWith("Box"), (std::vector<std::string>{"Box error: Access is denied"}));
    EXPECT_LT(fb.IndexOf("Box error"), fb.IndexOf("CloseSnapshot"));
    fb.calls.clear();
    const ProcessScan unread = Scan({"theme.mid", "50", "50"});
    EXPECT_TRUE(unread.processNames.empty());
    EXPECT_FALSE(unread.hostRunning);
    EXPECT_LT(fb.IndexOf("Box error"), fb.IndexOf("CloseSnapshot"));
}

TEST_F(ScanTest, ExitMakesItsOwnTerminateRequestAfterAskingTheOthers) {
    sys().processes = {{2000, "kelvorix"}, {1000, "kelvorix"}, {500, "quest.exe"}};
    win().foreign = {{77, "Kelvorix"}};
    sys().files.clear();
    fb.sequencer.openError = "The specified file was not found";
    EXPECT_EQ(Run({"Exit"}), 0);
    EXPECT_EQ(fb.CallsStartingWith("PostQuit"), (std::vector<std::string>{"PostQuit 77"}));
    EXPECT_FALSE(fb.Called("Play"));
    fb.calls.clear();
    EXPECT_TRUE(Scan({"Exit"}).hostRunning);
    EXPECT_EQ(fb.CallsStartingWith("PostQuit"), (std::vector<std::string>{"PostQuit 77"}));
}

}  // namespace
