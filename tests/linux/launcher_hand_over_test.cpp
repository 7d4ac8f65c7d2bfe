// What a launcher hands over besides the status file: the host's bytes of the
// arguments, and the lock whose end ends the program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/system/launcher_hand_over.h"

namespace fs = std::filesystem;
using platform::linux_backend::ReadHostArguments;
using platform::linux_backend::WatchLauncher;
using Words = std::vector<std::string>;

namespace {

TEST(HostArguments, AreReadBackByteForByte) {
    struct Case {
        const char* text;
        std::size_t count;
        Words arguments;
    };
    // The expected words are raw bytes: "%E9" becomes the single byte 0xE9, which on its own is
    // not valid UTF-8, and "%20" yields a space inside a word, so "a%20b %25 %22%5C" still counts
    // as three words.
    const Case cases[] = {
        {"", 0, {}},
        {"save 3 120", 3, {"save", "3", "120"}},
        {"Jm%E9no", 1, {"Jm\xe9no"}},
        {"a%20b %25 %22%5C", 3, {"a b", "%", "\"\\"}},
        {"%e9", 1, {"\xe9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Words read;
        EXPECT_TRUE(ReadHostArguments(c.text, c.count, read));
        EXPECT_EQ(read, c.arguments);
    }
}

TEST(HostArguments, AreRefusedWhenTheyDoNotMatchTheArguments) {
    // Each text disagrees with its count or is malformed. "a  b" with 2 shows that a double space
    // is not merged, and "%4" and "%zz" are escapes without two hex digits.
    const std::pair<const char*, std::size_t> cases[] = {
        {"save 3", 3}, {"save 3 1", 2}, {"a  b", 2}, {"a ", 1}, {" a", 1}, {"%4", 1}, {"%zz", 1}, {"", 1},
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(text);
        // Filled beforehand, so that the check below proves a refusal clears the output.
        Words read{"left"};
        EXPECT_FALSE(ReadHostArguments(text, count, read));
        EXPECT_TRUE(read.empty());
    }
}

class LauncherWatchTest : public ::testing::Test {
protected:
    LauncherWatchTest() {
        char pattern[] = "/tmp/kelvorix-launcher-XXXXXX";
        // mkdtemp replaces the X's in `pattern` itself, so the array holds the real folder name
        // afterwards.
        folder_ = ::mkdtemp(pattern) ? pattern : "";
        path_ = folder_ + "/lock";
        // The file has to exist already, as the holder opens it without O_CREAT.
        std::ofstream(path_) << "";
    }
    ~LauncherWatchTest() override {
        // The guard matters: kill() with -1 would signal every process the user may signal.
        if (holder_ > 0) EndHolder();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Another process that holds a write lock on the file until it is ended,
    // as Wine's server does for the launcher.
    void StartHolder() {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // The lock is taken in the child because fcntl locks belong to a process and are not
        // inherited through fork.
        holder_ = ::fork();
        if (holder_ == 0) {
            const int fd = ::open(path_.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            // One byte can be locked although the file is empty; a lock may lie past the end.
            lock.l_len = 1;
            const char held = ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            // Keeps the lock held and the child out of the test runner's code.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        // Blocks until the child has tried the lock, so a watch started afterwards finds it held.
        // If the child dies first, the read gives 0 and the assertion fails.
        ASSERT_EQ(::read(ready[0], &held, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(held, 'y');
    }
    void EndHolder() {
        ::kill(holder_, SIGKILL);
        ::waitpid(holder_, nullptr, 0);
        holder_ = -1;
    }

    std::string folder_, path_;
    pid_t holder_ = -1;
};

// Returns as soon as the flag is set, so a generous bound costs time only on failure; where the
// flag must stay unset, the whole bound is waited out.
bool Within(std::chrono::milliseconds bound, const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!flag && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return flag;
}

TEST_F(LauncherWatchTest, TheEndOfTheLaunchersLockEndsTheProgram) {
    StartHolder();
    // Shared with the watch's thread, which may outlast the test.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    WatchLauncher(path_, [ended] { *ended = true; });
    EXPECT_FALSE(Within(std::chrono::milliseconds(300), *ended)) << "the launcher still runs";
    const auto before = std::chrono::steady_clock::now();
    // The holder never unlocks: the kernel drops its lock when SIGKILL ends it. The measured time
    // includes reaping it.
    EndHolder();
    EXPECT_TRUE(Within(std::chrono::seconds(10), *ended));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
    std::printf("the launcher's end seen after %lld us\n", static_cast<long long>(took.count()));
}

TEST_F(LauncherWatchTest, AFileThatNobodyLocksOrThatIsMissingIsLeftAloneWithAWarning) {
    for (const std::string& path : {path_, path_ + ".missing"}) {
        SCOPED_TRACE(path);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        ::testing::internal::CaptureStderr();
        WatchLauncher(path, [ended] { *ended = true; });
        // Capturing stops right after the call, so the warning must be written before
        // WatchLauncher returns.
        const std::string warning = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(warning.find(path), std::string::npos) << warning;
        EXPECT_NE(warning.find("does not end with its launcher"), std::string::npos) << warning;
        EXPECT_FALSE(Within(std::chrono::milliseconds(200), *ended));
    }
    // No file named: nothing at all.
    ::testing::internal::CaptureStderr();
    WatchLauncher("", [] {});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
