// The host watch answers every check as a walk of the whole process list
// would, and walks only when the host it kept has ended or runs another program.
#include <gtest/gtest.h>

#include <functional>

#include "fake/fake_backend.h"
#include "guard/host_watch.h"

namespace {

// Each test drives the watch against a fake process list. The tests edit that list directly, then
// compare the answer and the fake's counters, which show whether a check walked the list or only
// looked at the kept host.
class HostWatchTest : public ::testing::Test {
public:
    void SetUp() override {
        sys().cwd = "/games/quest/music";
        sys().folders[".."] = {"quest.exe", "questrv.exe"};
        platform::InstallBackend(&fb);
        // The folder list and the backend have to be in place first, since the catalogue is filled
        // from them.
        catalogue.Build();
        StartProcesses();
    }

    void StartProcesses() {
        sys().processes = {{1, "systemd"}, {40, "bash"}, {500, "quest.exe"}, {1000, "kelvorix"}};
        // Ids reused by an earlier case must not count in the next one.
        sys().idLives.clear();
    }

    fake::FakeSystem& sys() { return fb.sys(); }

    // What a walk of every process gives, the reference.
    HostCheck FullWalk() {
        // Reads the fake's list directly, so it neither raises the snapshot count nor depends on
        // what a watch has kept.
        for (const platform::ProcessEntry& entry : sys().processes) {
            if (catalogue.Contains(entry.exeFile)) return HostCheck::Running;
        }
        return HostCheck::Gone;
    }

    // The id and its life stay the same, as when a process execs; ReuseId stands for a new process
    // under an old id.
    void Rename(std::uint32_t id, const std::string& exeFile) {
        for (platform::ProcessEntry& entry : sys().processes) {
            if (entry.processId == id) entry.exeFile = exeFile;
        }
    }
    void End(std::uint32_t id) {
        std::erase_if(sys().processes, [id](const platform::ProcessEntry& e) { return e.processId == id; });
    }

    fake::FakeBackend fb;
    HostCatalogue catalogue;
    HostWatch watch;
};

TEST_F(HostWatchTest, WalksOnceAndThenLooksAtTheKeptHostAlone) {
    EXPECT_EQ(watch.Check(catalogue), HostCheck::Running);
    EXPECT_EQ(sys().snapshots, 1);
    EXPECT_EQ(sys().watches, 1);
    for (int tick = 0; tick < 50; ++tick) EXPECT_EQ(watch.Check(catalogue), HostCheck::Running);
    EXPECT_EQ(sys().snapshots, 1);
    // The first check walks and opens the watch without reading it, so 50 ticks make exactly 50
    // reads.
    EXPECT_EQ(sys().watchReads, 50);
}

// Every case starts with 500 as the kept host, changes the list and expects exactly one more walk,
// even where the answer stays Running.
TEST_F(HostWatchTest, FallsBackToAWalkWithTheSameAnswerWhenTheKeptHostChanges) {
    struct Case {
        const char* what;
        std::function<void(HostWatchTest&)> change;
    } cases[] = {
        {"the host ended", [](HostWatchTest& t) { t.End(500); }},
        {"the host ended, another runs",
         [](HostWatchTest& t) {
             t.sys().processes.push_back({600, "questrv.exe"});
             t.End(500);
         }},
        {"the host exec'd into another program", [](HostWatchTest& t) { t.Rename(500, "sleep"); }},
        {"the host exec'd into another program, another host runs",
         [](HostWatchTest& t) {
             t.Rename(500, "sleep");
             // The letter case differs from the folder's questrv.exe; the expected answer comes
             // from the same catalogue lookup, so both sides treat it alike.
             t.Rename(40, "QuestRV.exe");
         }},
        {"the id went to a process of another name",
         [](HostWatchTest& t) {
             t.sys().ReuseId(500);
             t.Rename(500, "editor");
         }},
        {"the id went to another host", [](HostWatchTest& t) { t.sys().ReuseId(500); }},
        {"the id went to another process, and a host started beside it",
         [](HostWatchTest& t) {
             t.sys().ReuseId(500);
             t.Rename(500, "editor");
             t.sys().processes.push_back({2, "quest.exe"});
         }},
        {"every process but ours ended",
         [](HostWatchTest& t) {
             t.sys().processes = {{1000, "kelvorix"}};
         }},
    };
    for (const Case& c : cases) {
        StartProcesses();
        // A new watch for each case, so that no host kept in the case before can answer.
        HostWatch fresh;
        ASSERT_EQ(fresh.Check(catalogue), HostCheck::Running) << c.what;
        // The counter runs on across the cases, so only the difference counts.
        const int snapshots = sys().snapshots;
        c.change(*this);
        EXPECT_EQ(fresh.Check(catalogue), FullWalk()) << c.what;
        // Compared before the second check, because after Gone no host is kept that could spare it
        // a walk.
        EXPECT_EQ(sys().snapshots, snapshots + 1) << c.what;
        // The next check answers the same again, from what this walk kept.
        EXPECT_EQ(fresh.Check(catalogue), FullWalk()) << c.what;
    }
}

TEST_F(HostWatchTest, AHostFoundByTheFallbackWalkIsKept) {
    ASSERT_EQ(watch.Check(catalogue), HostCheck::Running);
    sys().processes.push_back({600, "questrv.exe"});
    End(500);
    ASSERT_EQ(watch.Check(catalogue), HostCheck::Running);
    const int snapshots = sys().snapshots;
    EXPECT_EQ(watch.Check(catalogue), HostCheck::Running);
    EXPECT_EQ(sys().snapshots, snapshots);
    // Ending 600 forces a walk, which shows that the watch had moved from 500 to 600.
    End(600);
    EXPECT_EQ(watch.Check(catalogue), HostCheck::Gone);
    EXPECT_EQ(sys().snapshots, snapshots + 1);
}

TEST_F(HostWatchTest, AHostFoundByItsFileIsKeptWhileItRunsWhatItRan) {
    sys().executables[".."] = {"run-game.sh"};
    // SetUp built the catalogue before the script was in the folder, so it is built again.
    catalogue.Build();
    const platform::ProcessEntry script = fake::ProcessRunning(600, "sh", fake::FakeFileKey("/bin/sh"), {"run-game.sh"},
                                                               fake::FakeFileKey("../run-game.sh"), "run-game.sh");
    // No quest.exe here: the script, whose process is named sh, is the only host that can give
    // Running.
    sys().processes = {{1, "systemd"}, {40, "bash"}, script, {1000, "kelvorix"}};
    EXPECT_EQ(watch.Check(catalogue), HostCheck::Running);
    const int snapshots = sys().snapshots;
    EXPECT_EQ(watch.Check(catalogue), HostCheck::Running);
    EXPECT_EQ(sys().snapshots, snapshots);         // the kept script alone was looked at
    sys().processes[2] = {600, "other", "other"};  // it ran another program: a walk finds no host
    EXPECT_EQ(watch.Check(catalogue), HostCheck::Gone);
}

TEST_F(HostWatchTest, WithoutProcessWatchesEveryCheckWalks) {
    // With no watch to be had, no host can be kept, so the snapshot count equals the number of
    // checks: 1, 2, 3.
    sys().watchFails = true;
    for (int tick = 1; tick <= 3; ++tick) {
        EXPECT_EQ(watch.Check(catalogue), HostCheck::Running);
        EXPECT_EQ(sys().snapshots, tick);
    }
    End(500);
    EXPECT_EQ(watch.Check(catalogue), HostCheck::Gone);
}

TEST_F(HostWatchTest, AnUnreadableListTellsNothing) {
    sys().snapshotFails = true;
    // A failed listing must stay distinct from Gone, which would claim that the host has ended.
    EXPECT_EQ(watch.Check(catalogue), HostCheck::NoList);
    sys().snapshotFails = false;
    // Here the snapshot succeeds but reading its first entry fails, which must not pass for an
    // empty list.
    sys().firstEntryFails = true;
    EXPECT_EQ(watch.Check(catalogue), HostCheck::NoList);
    sys().firstEntryFails = false;
    // Neither failure sticks: the same watch finds the host once the list can be read.
    EXPECT_EQ(watch.Check(catalogue), HostCheck::Running);
    // With the host kept, the list is not needed.
    sys().snapshotFails = true;
    EXPECT_EQ(watch.Check(catalogue), HostCheck::Running);
}

}  // namespace
