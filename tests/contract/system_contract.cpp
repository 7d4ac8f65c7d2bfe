// What every System keeps in its portable calls: folders and whole-file
// replacement, the process list with this process in it, start times and
// watches of processes, paths and the clock.
#include <string>

#include "contract/contract.h"

namespace contract {
namespace {

using platform::ProcessEntry;

// An id that no process has on any system (Linux ids stay below 2^22,
// Windows ones are multiples of four).
constexpr std::uint32_t kNoProcess = 4000000001u;

TEST_P(SystemContract, AFolderIsMadeOnceAndIsNoFile) {
    platform::System& s = subject().system();
    const std::string folder = subject().Scratch() + s.PathDelimiter() + "pozice";
    EXPECT_FALSE(s.FileExists(folder));
    EXPECT_TRUE(s.CreateFolder(folder));
    // The second call must fail, and LastError() is read straight after it, before another call
    // could change the code.
    EXPECT_FALSE(s.CreateFolder(folder)) << "it exists already";
    EXPECT_NE(s.LastError(), 0);
    EXPECT_FALSE(s.FileExists(folder)) << "a folder is no file";
}

TEST_P(SystemContract, AReplacedFileExistsAndAFileInAMissingFolderFails) {
    platform::System& s = subject().system();
    const char d = s.PathDelimiter();
    const std::string folder = subject().Scratch() + d + "pozice";
    ASSERT_TRUE(s.CreateFolder(folder));
    const std::string file = folder + d + "save3.txt";
    EXPECT_FALSE(s.FileExists(file));
    // Here 0 means success, unlike the true of CreateFolder().
    EXPECT_EQ(s.ReplaceWholeFile(file, "120\r\n480\r\n"), 0);
    EXPECT_TRUE(s.FileExists(file));
    EXPECT_EQ(s.ReplaceWholeFile(file, "1\r\n2\r\n"), 0) << "a file is replaced as often as asked";
    EXPECT_TRUE(s.FileExists(file));

    // This parent folder is never created, so the write must give an error code and leave no file
    // behind.
    const std::string missing = subject().Scratch() + d + "missing" + d + "save3.txt";
    EXPECT_NE(s.ReplaceWholeFile(missing, "x"), 0);
    EXPECT_FALSE(s.FileExists(missing));
}

TEST_P(SystemContract, TheProcessListHoldsThisProcessWithAStartTimeAndAWatch) {
    platform::System& s = subject().system();
    const std::uint32_t own = s.CurrentProcessId();
    ASSERT_NE(own, 0u);
    auto snapshot = s.SnapshotProcesses();
    ASSERT_TRUE(snapshot);
    ProcessEntry entry, mine;
    int entries = 0;
    // The walk goes on after the match, so Next() is tried to the end of the list and `entries`
    // counts the whole of it. The bound of 100000 turns a list that never ends into a finished
    // loop instead of a hang.
    for (bool more = snapshot->First(entry); more && entries < 100000; more = snapshot->Next(entry), ++entries) {
        if (entry.processId == own) mine = entry;
    }
    ASSERT_EQ(mine.processId, own) << "among " << entries << " entries";
    EXPECT_FALSE(mine.exeFile.empty());

    std::uint64_t first = 0, second = 0;
    EXPECT_TRUE(s.ProcessStartTime(own, first));
    EXPECT_TRUE(s.ProcessStartTime(own, second));
    // A process starts once, so two readings for the same id must be equal.
    EXPECT_EQ(first, second);
    std::uint64_t none = 0;
    EXPECT_FALSE(s.ProcessStartTime(kNoProcess, none));

    // The watch is made from the entry that the snapshot gave, so the name it reports can be
    // compared with that entry's below.
    auto watch = s.WatchProcess(mine);
    ASSERT_TRUE(watch);
    std::string exeFile;
    EXPECT_TRUE(watch->Running(exeFile));
    EXPECT_EQ(exeFile, mine.exeFile) << "a watch names the executable as the snapshot does";
    // The name is a real one and only the id is wrong, so a matching name alone must not be enough
    // to get a watch.
    EXPECT_FALSE(s.WatchProcess(ProcessEntry{kNoProcess, mine.exeFile}));
}

TEST_P(SystemContract, PathsAreFullAndBuiltWithADelimiter) {
    platform::System& s = subject().system();
    EXPECT_TRUE(s.IsPathDelimiter(s.PathDelimiter()));
    EXPECT_FALSE(s.IsPathDelimiter('a'));
    EXPECT_FALSE(s.IsPathDelimiter('.'));
    for (const std::string& path : {s.ExecutablePath(), s.CurrentDirectory()}) {
        SCOPED_TRACE(path);
        ASSERT_FALSE(path.empty());
        // Full: from the root ("/...") or from a drive ("C:\...").
        const bool fromRoot = s.IsPathDelimiter(path[0]);
        // The size check comes first because path[2] is read: "C:" alone fails, while "C:\games"
        // has the colon at 1 and the delimiter at 2. path[0] above relies on the assertion that
        // the path is not empty.
        const bool fromDrive = path.size() > 2 && path[1] == ':' && s.IsPathDelimiter(path[2]);
        EXPECT_TRUE(fromRoot || fromDrive);
    }
}

TEST_P(SystemContract, TheClockNeverGoesBackAndASleepTakesItsTime) {
    platform::System& s = subject().system();
    const std::int64_t before = s.NowMs();
    s.SleepMs(40);
    const std::int64_t after = s.NowMs();
    // The coarsest system clock ticks every 16 ms.
    EXPECT_GE(after - before, 40 - 16);
    // Equal is allowed, since two readings within one tick give the same value.
    EXPECT_GE(s.NowMs(), after);
}

}  // namespace
}  // namespace contract
