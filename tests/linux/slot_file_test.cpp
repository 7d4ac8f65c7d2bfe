// The player slot file of the Linux backend against real folders: claims
// replaced as a whole under the lock, what is not a claim, folders that
// cannot be used, and process start times from /proc.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/system/slot_file.h"
#include "guard/player_slot.h"
#include "support/test_support.h"

namespace {

using platform::SlotClaim;
using platform::SlotLook;
using platform::SlotStore;
using namespace platform::linux_backend;
namespace fs = std::filesystem;

// The arguments are the id first, then the start time, while the struct takes them the other way
// round: Player(10, 100) becomes {100, 10, false}.
SlotClaim Player(std::uint32_t pid, std::uint64_t start) { return {start, pid, false}; }

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class SlotFileTest : public ::testing::Test {
protected:
    // Only the base exists at this point; the slot folder inside it is left for OpenSlotFile to
    // create. Tests that need something in its place beforehand make it themselves.
    SlotFileTest() {
        folder.base = temp.path();
        folder.path = temp.path() + "/kelvorix";
        folder.baseMustBeOwn = true;
    }

    // Every call gives a separate store on the same folder, so two calls in one test act like two
    // players. The result is null on failure, and the reason goes to problemOut when the caller
    // asks for it.
    std::unique_ptr<SlotStore> Open(std::string* problemOut = nullptr) {
        std::string problem;
        auto store = OpenSlotFile(folder, "kelvorix", problem);
        if (problemOut) *problemOut = problem;
        return store;
    }
    std::string ClaimPath() const { return folder.path + "/kelvorix.claim"; }

    // Stores `claim` unconditionally; gives what stood before.
    static std::optional<SlotClaim> Put(SlotStore& store, const SlotClaim& claim) {
        // The callback receives the claim that Update found and returns the one to write. Copying
        // the former out is how a test learns what was replaced; it stays empty when no valid
        // claim stood there.
        std::optional<SlotClaim> before;
        std::string problem;
        EXPECT_TRUE(store.Update(
            [&](const std::optional<SlotClaim>& standing) {
                before = standing;
                return std::optional<SlotClaim>(claim);
            },
            problem))
            << problem;
        return before;
    }

    test_support::TempFolder temp;
    SlotFolder folder;
};

// Look reports a change relative to what this store last saw or wrote. The steps depend on each
// other: own write, foreign write, first look, second look.
TEST_F(SlotFileTest, AClaimIsSeenByAnotherStoreAndALookReadsOnlyAfterAChange) {
    auto mine = Open();
    auto theirs = Open();
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(Put(*mine, Player(10, 100)), std::nullopt);
    // The file must hold the formatted claim and nothing more, byte for byte.
    EXPECT_EQ(test_support::ReadFile(ClaimPath()), FormatClaim(Player(10, 100)));

    std::optional<SlotClaim> standing;
    std::string problem;
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Unchanged) << "the store's own write is no change";
    // The second store never wrote before, so the claim it reports as standing can only have come
    // from the file.
    EXPECT_EQ(Put(*theirs, Player(11, 200)), Player(10, 100));
    // The foreign write is reported once; the look after it finds nothing new and says Unchanged
    // again.
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, Player(11, 200));
    EXPECT_EQ(mine->Look(standing, problem), SlotLook::Unchanged);

    // Only the claim, the lock and nothing half-written stay in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // An exact list, so a temporary file left behind by either write would fail here.
    EXPECT_EQ(names, (std::vector<std::string>{"kelvorix.claim", "kelvorix.lock"}));
    struct stat info {};
    ASSERT_EQ(::stat(folder.path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: the folder that Open created is
    // for its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SlotFileTest, AMissingClaimFileIsNoClaimAndNoFailure) {
    auto store = Open();
    ASSERT_TRUE(store);
    Put(*store, Player(10, 100));
    fs::remove(ClaimPath());
    // Filled in beforehand, so the check for nullopt below proves that Look clears an old value
    // instead of leaving it alone.
    std::optional<SlotClaim> standing = Player(1, 1);
    std::string problem;
    EXPECT_EQ(store->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, std::nullopt);
    // A missing file is the normal state of a free slot and gives no message, unlike the broken
    // contents in the next test.
    EXPECT_EQ(problem, "");
}

// Each kind of rubbish goes through the same steps: Look reads it as no claim but gives a reason,
// then an update replaces it with a regular claim file. For the links this means replacing the
// link itself, with the file it points to left as it was.
TEST_F(SlotFileTest, WhatIsNotAClaimReadsAsNoneAndIsReplacedWithoutFollowingALink) {
    const std::string outside = temp.path() + "/outside.txt";
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; both paths are
        // passed in, and only the link case uses the second.
        void (*make)(const std::string& claim, const std::string& outside);
    } cases[] = {
        {"empty", [](const std::string& c, const std::string&) { WriteText(c, ""); }},
        {"corrupt",
         [](const std::string& c, const std::string&) { WriteText(c, "kelvorix player slot 1\nplayer x 1\n"); }},
        {"huge", [](const std::string& c, const std::string&) { WriteText(c, std::string(1 << 20, 'x')); }},
        {"binary", [](const std::string& c, const std::string&) { WriteText(c, std::string("\0\1\2\n", 4)); }},
        {"a link out of the folder", [](const std::string& c, const std::string& o) { fs::create_symlink(o, c); }},
        {"a dangling link", [](const std::string& c, const std::string&) { fs::create_symlink("/nonexistent/x", c); }},
        {"a pipe", [](const std::string& c, const std::string&) { ::mkfifo(c.c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        // Written anew each round, so damage done in one case cannot hide or fake a failure in the
        // next.
        WriteText(outside, "untouched");
        fs::create_directories(folder.path);
        // Removes a link itself, not its target, and does nothing in the first round when no file
        // is there. Without it, creating the links and the pipe would fail on the claim left by
        // the round before.
        fs::remove(ClaimPath());
        c.make(ClaimPath(), outside);
        auto store = Open();
        ASSERT_TRUE(store) << c.what;
        std::optional<SlotClaim> standing;
        std::string problem;
        // The answer is Read, not a failure: a player must be able to take the slot over from a
        // broken file. With the pipe this also shows that looking does not wait for a writer.
        EXPECT_EQ(store->Look(standing, problem), SlotLook::Read) << c.what;
        EXPECT_EQ(standing, std::nullopt) << c.what;
        EXPECT_NE(problem, "") << c.what;
        EXPECT_EQ(Put(*store, Player(10, 100)), std::nullopt) << c.what;
        EXPECT_EQ(test_support::ReadFile(ClaimPath()), FormatClaim(Player(10, 100))) << c.what;
        EXPECT_FALSE(fs::is_symlink(ClaimPath())) << c.what;
        EXPECT_EQ(test_support::ReadFile(outside), "untouched") << c.what;
    }
}

// The one obstacle that is not replaced. Opening the store still works, since the slot folder
// itself is usable; the update fails and the folder survives, while a look simply finds no claim.
TEST_F(SlotFileTest, AFolderInPlaceOfTheClaimFileFailsTheUpdate) {
    fs::create_directories(ClaimPath());
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    EXPECT_FALSE(
        store->Update([](const std::optional<SlotClaim>&) { return std::optional<SlotClaim>(Player(1, 1)); }, problem));
    EXPECT_NE(problem.find("is a folder"), std::string::npos) << problem;
    EXPECT_TRUE(fs::is_directory(ClaimPath()));
    std::optional<SlotClaim> standing;
    EXPECT_EQ(store->Look(standing, problem), SlotLook::Read);
    EXPECT_EQ(standing, std::nullopt);
}

TEST_F(SlotFileTest, FoldersThatCannotBeUsedAreRefused) {
    // The paths are only strings here; the file, the folder and the link they name are created
    // after the table and before the loop.
    struct Case {
        const char* what;
        SlotFolder where;
        const char* expected;
    } cases[] = {
        {"missing runtime folder", {temp.path() + "/gone", temp.path() + "/gone/kelvorix", true}, "No such file"},
        {"relative runtime folder", {"run/user", "run/user/kelvorix", true}, "not a full path"},
        {"a file as runtime folder", {temp.path() + "/file", temp.path() + "/file/kelvorix", true}, "not a folder"},
        {"the slot folder is a file", {temp.path(), temp.path() + "/file", false}, "not a folder"},
        {"the slot folder is a link", {temp.path(), temp.path() + "/link", false}, "not a folder"},
    };
    WriteText(temp.path() + "/file", "x");
    fs::create_directory(temp.path() + "/target");
    fs::create_directory_symlink(temp.path() + "/target", temp.path() + "/link");
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(OpenSlotFile(c.where, "kelvorix", problem), nullptr) << c.what;
        // Only a part of the message is compared, enough to show that the refusal came for the
        // expected reason and not for some other one.
        EXPECT_NE(problem.find(c.expected), std::string::npos) << c.what << ": " << problem;
    }
    EXPECT_TRUE(fs::is_empty(temp.path() + "/target")) << "nothing is made through the link";
}

// A slot folder of one's own that others may enter is not refused but narrowed from 0755 to 0700
// on opening. One that belongs to someone else is refused.
TEST_F(SlotFileTest, FoldersOfAnotherUserAreRefusedAndOwnOpenOnesClosed) {
    fs::create_directories(folder.path);
    ::chmod(folder.path.c_str(), 0755);
    ASSERT_TRUE(Open());
    struct stat info {};
    ASSERT_EQ(::stat(folder.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The skip leaves the test at this point, so the permission checks above have already run for
    // ordinary users too.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    // The folders change hands one at a time and are given back at the end of each round;
    // otherwise the second round could be refused because of the first folder.
    for (const std::string& path : {folder.path, folder.base}) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        std::string problem;
        EXPECT_EQ(Open(&problem), nullptr) << path;
        EXPECT_NE(problem.find("belongs to another user"), std::string::npos) << problem;
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    }
}

// Below the runtime folder the name carries no user id. Below a temporary folder, which users
// share, the id is added, and the base need not belong to the user.
TEST_F(SlotFileTest, TheFolderIsChosenFromTheRuntimeFolderElseTheTemporaryFolder) {
    EXPECT_EQ(ChooseSlotFolder("/run/user/7", "/var/tmp", 7).path, "/run/user/7/kelvorix");
    EXPECT_TRUE(ChooseSlotFolder("/run/user/7", nullptr, 7).baseMustBeOwn);
    EXPECT_EQ(ChooseSlotFolder(nullptr, "/var/tmp/", 7).path, "/var/tmp/kelvorix-7");
    EXPECT_FALSE(ChooseSlotFolder(nullptr, "/var/tmp/", 7).baseMustBeOwn);
    // An empty runtime folder counts as not set, and a relative temporary folder is passed over
    // for /tmp.
    EXPECT_EQ(ChooseSlotFolder("", "relative", 7).path, "/tmp/kelvorix-7");
    // The slash at the end of the base is dropped before the name is added, so "/" gives
    // "/kelvorix-7" and not "//kelvorix-7".
    EXPECT_EQ(ChooseSlotFolder(nullptr, "/", 7).path, "/kelvorix-7");
}

TEST_F(SlotFileTest, AnUnusableRuntimeFolderGivesWayToTheTemporaryFolderAndSaysWhy) {
    const std::string tmp = temp.path() + "/tmp";
    fs::create_directory(tmp);
    WriteText(temp.path() + "/file", "x");
    fs::create_directory(temp.path() + "/foreign");
    struct Case {
        const char* what;
        std::string runtime;
        const char* reason;
    } cases[] = {
        {"missing", temp.path() + "/gone", "No such file"},
        {"relative", "run/user", "not a full path"},
        {"a file", temp.path() + "/file", "not a folder"},
        {"another user's", temp.path() + "/foreign", "belongs to another user"},
    };
    // Only root can give a folder away, so for other users the "another user's" case is left out
    // below, while the other three still run.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((temp.path() + "/foreign").c_str(), 65534, 65534), 0);
    }
    const std::string fallback = tmp + "/kelvorix-" + std::to_string(::geteuid());
    for (const Case& c : cases) {
        if (std::string(c.what) == "another user's" && !root) {
            continue;
        }
        std::string problem, note;
        // Two separate texts come back: problem says why no slot could be opened, note says why
        // the slot is not in the runtime folder. A successful fallback fills only the note.
        auto store = OpenUserSlot(c.runtime.c_str(), tmp.c_str(), ::geteuid(), "kelvorix", problem, note);
        ASSERT_TRUE(store) << c.what << ": " << problem;
        EXPECT_EQ(problem, "") << c.what;
        EXPECT_NE(note.find(c.reason), std::string::npos) << c.what << ": " << note;
        EXPECT_NE(note.find("kept in " + fallback), std::string::npos) << c.what << ": " << note;
        // Writing a claim and reading it at the fallback path proves that the store really works
        // there, not just that the note says so.
        Put(*store, Player(10, 100));
        EXPECT_EQ(test_support::ReadFile(fallback + "/kelvorix.claim"), FormatClaim(Player(10, 100))) << c.what;
    }

    // A usable runtime folder is used, without a word.
    std::string problem, note;
    ASSERT_TRUE(OpenUserSlot(temp.path().c_str(), tmp.c_str(), ::geteuid(), "kelvorix", problem, note));
    EXPECT_EQ(note, "");
    EXPECT_TRUE(fs::is_directory(temp.path() + "/kelvorix"));

    // Neither can be used: both reasons.
    EXPECT_FALSE(OpenUserSlot("run/user", (temp.path() + "/file").c_str(), ::geteuid(), "kelvorix", problem, note));
    // The runtime folder is relative and the temporary folder is a plain file, so both attempts
    // fail; the message must name the first reason and, below, the path of the second attempt.
    EXPECT_NE(problem.find("not a full path"), std::string::npos) << problem;
    EXPECT_NE(problem.find("file/kelvorix-"), std::string::npos) << problem;
}

TEST_F(SlotFileTest, ALockHeldTooLongFailsTheUpdateWithItsReason) {
    auto store = Open();
    ASSERT_TRUE(store);
    // The store has already made the folder, but perhaps not the lock file, hence O_CREAT.
    const int held = ::open((folder.path + "/kelvorix.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file, not to the process, so this second descriptor blocks
    // the store even though both are in the same process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::string problem;
    EXPECT_FALSE(
        store->Update([](const std::optional<SlotClaim>&) { return std::optional<SlotClaim>(Player(1, 1)); }, problem));
    // The update gives up by itself after its waiting time, which makes this test take about two
    // seconds.
    EXPECT_NE(problem.find("kelvorix.lock: held by another process for more than 2 s"), std::string::npos) << problem;
    ::close(held);
    // Closing the descriptor released the lock, so the same store works again. That no earlier
    // claim is found shows that the failed update wrote nothing.
    EXPECT_EQ(Put(*store, Player(1, 1)), std::nullopt);
}

TEST_F(SlotFileTest, ClaimTextsRoundTripAndAnythingElseIsRefused) {
    // The second claim uses the largest 32-bit id and the largest 64-bit start time; the others
    // vary the flags and the further numbers that a claim can carry.
    for (const SlotClaim& claim : {Player(1, 0), Player(4294967295u, 18446744073709551615ull), SlotClaim{123, 45, true},
                                   SlotClaim{123, 45, false, true}, SlotClaim{123, 45, false, true, 100, 7},
                                   SlotClaim{123, 45, false, false, 0, 9}, SlotClaim{123, 45, true, false, 100, 7}}) {
        SlotClaim parsed;
        ASSERT_TRUE(ParseClaim(FormatClaim(claim), parsed));
        EXPECT_EQ(parsed, claim);
        // The word "preparing" must appear in the text exactly when the flag is set, in both
        // directions.
        EXPECT_EQ(FormatClaim(claim).find("preparing ") != std::string::npos, claim.preparing);
    }
    const std::string good = FormatClaim(Player(45, 123));
    // Near misses of a good text: the last line feed cut off, a byte too many, another version,
    // two blanks, a minus sign, half an "after" part. 4294967296 is one more than a 32-bit id can
    // hold, and the twenty nines do not fit into 64 bits, so overflow must be refused and not
    // wrapped.
    const std::vector<std::string> bads = {std::string(""),
                                           good.substr(0, good.size() - 1),
                                           good + "x",
                                           "kelvorix player slot 2\nplayer 45 123\n",
                                           "kelvorix player slot 1\nplayer 0 123\n",
                                           "kelvorix player slot 1\nplayer 4294967296 1\n",
                                           "kelvorix player slot 1\nplayer 45 99999999999999999999\n",
                                           "kelvorix player slot 1\nsomeone 45 123\n",
                                           "kelvorix player slot 1\nplayer 45  123\n",
                                           "kelvorix player slot 1\nplayer -45 123\n",
                                           "kelvorix player slot 1\npreparing45 123\n",
                                           "kelvorix player slot 1\nprepare 45 123\n",
                                           "kelvorix player slot 1\nplayer 45 123 after 0 100\n",
                                           "kelvorix player slot 1\nplayer 45 123 after 7\n",
                                           "kelvorix player slot 1\nplayer 45 123 after 7 100 \n",
                                           "kelvorix player slot 1\nplayer 45 123 before 7 100\n",
                                           "kelvorix player slot 1\nnobody 45 123 after 7\n"};
    for (const std::string& bad : bads) {
        SlotClaim parsed;
        EXPECT_FALSE(ParseClaim(bad, parsed)) << bad;
    }
}

TEST_F(SlotFileTest, ClaimsOfManyProcessesAtOnceLeaveTheNewest) {
    // Each child claims with the rule of the program: only over an older claim.
    constexpr int kChildren = 24;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child opens its own store, so all 24 compete for the lock as separate processes. It
        // leaves through _exit and never returns into the test, whose cleanup belongs to the
        // parent.
        if (child == 0) {
            std::string problem;
            auto store = OpenSlotFile(folder, "kelvorix", problem);
            // Ids run from 100 to 123 and start times repeat 0 to 4, so several children tie on
            // the newest start time and the id has to decide.
            const SlotClaim own = Player(static_cast<std::uint32_t>(100 + i), static_cast<std::uint64_t>(i % 5));
            bool ok = store && store->Update(
                                   [&](const std::optional<SlotClaim>& standing) -> std::optional<SlotClaim> {
                                       // Returning nullopt leaves the file as it is. Such a child
                                       // has not failed: Update must still return true, or its
                                       // exit status would be 1.
                                       if (standing && IsNewerClaim(*standing, own)) return std::nullopt;
                                       return own;
                                   },
                                   problem);
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // All children are waited for before the claim is read, as the last writer could otherwise
    // still be at work.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    SlotClaim last;
    ASSERT_TRUE(ParseClaim(test_support::ReadFile(ClaimPath()), last));
    // Start time 4 falls to i = 4, 9, 14 and 19, which are the ids 104, 109, 114 and 119, whatever
    // order the children ran in.
    EXPECT_EQ(last, Player(119, 4)) << "start time 4 is highest; among those, the highest id";
}

TEST(ProcessStartTimeTest, RunningProcessesHaveOneAndEndedOnesNone) {
    std::uint64_t own = 0, again = 0;
    ASSERT_TRUE(ReadProcessStartTime("/proc", static_cast<std::uint32_t>(::getpid()), own));
    ASSERT_TRUE(ReadProcessStartTime("/proc", static_cast<std::uint32_t>(::getpid()), again));
    EXPECT_EQ(own, again);
    std::uint64_t init = 0;
    // Process 1 may not be readable, so it is compared only if it is. Equal times are allowed,
    // since it may have started in the same clock tick or be this very process.
    if (ReadProcessStartTime("/proc", 1, init)) {
        EXPECT_LE(init, own);
    }

    // A child that has ended but is not yet reaped no longer runs.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    std::uint64_t childStart = 0;
    // Waits for the child to end, for at most 500 rounds of 2 ms, about one second. It is not
    // reaped yet, so its /proc entry still exists and the state in it has to be what makes the
    // read fail.
    for (int i = 0; i < 500 && ReadProcessStartTime("/proc", static_cast<std::uint32_t>(child), childStart); ++i) {
        ::usleep(2000);
    }
    EXPECT_FALSE(ReadProcessStartTime("/proc", static_cast<std::uint32_t>(child), childStart));
    ::waitpid(child, nullptr, 0);
    // After waitpid the entry itself is gone, which is the other way for a process to have no
    // start time.
    EXPECT_FALSE(ReadProcessStartTime("/proc", static_cast<std::uint32_t>(child), childStart));
}

TEST(ProcessStartTimeTest, ANameWithParenthesesAndBlanksDoesNotShiftTheFields) {
    test_support::TempFolder proc;
    fs::create_directories(proc.path() + "/42");
    // The state is field 3 of a stat line and the loop adds fields 4 to 21, so 987654 lands in
    // field 22, the start time. The numbers match their positions: a parser that is off by one
    // place would return 21 or 23.
    std::string fields = "S";
    for (int field = 4; field <= 21; ++field) fields += " " + std::to_string(field);
    // The name here is "a) b (c", so the fields begin after the last closing parenthesis; stopping
    // at the first one would shift them.
    WriteText(proc.path() + "/42/stat", "42 (a) b (c) " + fields + " 987654 23 24\n");
    std::uint64_t start = 0;
    ASSERT_TRUE(ReadProcessStartTime(proc.path(), 42, start));
    EXPECT_EQ(start, 987654u);
    // This line ends long before field 22, and process 43 has no folder at all; both must fail and
    // not give a number.
    WriteText(proc.path() + "/42/stat", "42 (a) Z 1\n");
    EXPECT_FALSE(ReadProcessStartTime(proc.path(), 42, start));
    EXPECT_FALSE(ReadProcessStartTime(proc.path(), 43, start));
}

}  // namespace
