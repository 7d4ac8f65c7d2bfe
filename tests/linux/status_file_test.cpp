// The status file a waiting launcher names: locked from the start, its exit
// code written at the end, refused when it is no plain file of this user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/system/status_file.h"

namespace fs = std::filesystem;
using platform::linux_backend::StatusFile;

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether another process finds the file locked (it tries without waiting).
bool LockedForOthers(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        ::_exit(::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

class StatusFileTest : public ::testing::Test {
protected:
    StatusFileTest() {
        char pattern[] = "/tmp/kelvorix-status-XXXXXX";
        folder_ = ::mkdtemp(pattern) ? pattern : "";
        path_ = folder_ + "/status";
    }
    ~StatusFileTest() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string folder_, path_;
};

TEST_F(StatusFileTest, IsLockedWhileTheProgramRunsAndGetsItsExitCode) {
    std::ofstream(path_) << "left by the launcher";
    {
        StatusFile status(path_);
        ASSERT_TRUE(status.Held());
        EXPECT_EQ(Read(path_), "running\n");
        EXPECT_TRUE(LockedForOthers(path_));
        status.Finish(3);
        EXPECT_EQ(Read(path_), "exit 3\n");
        EXPECT_TRUE(LockedForOthers(path_));
    }
    EXPECT_FALSE(LockedForOthers(path_));
}

TEST_F(StatusFileTest, TakesNothingButAPlainFileThatExists) {
    fs::create_directory(folder_ + "/folder");
    std::ofstream(folder_ + "/target") << "keep";
    fs::create_symlink(folder_ + "/target", folder_ + "/link");
    ::mkfifo((folder_ + "/pipe").c_str(), 0600);
    for (const std::string name : {"absent", "folder", "link", "pipe"}) {
        StatusFile status(folder_ + "/" + name);
        EXPECT_FALSE(status.Held()) << name;
        status.Finish(0);
    }
    EXPECT_FALSE(fs::exists(folder_ + "/absent"));
    EXPECT_EQ(Read(folder_ + "/target"), "keep");
    StatusFile none("");
    EXPECT_FALSE(none.Held());
}

// Another copy that names the same file holds its lock until it ends: a new
// copy goes on without the file at once, says so once, and leaves the file as
// the other copy wrote it. Made in a child, so that a copy that waited for the
// lock would show as one that never ended.
TEST_F(StatusFileTest, AFileThatAnotherCopyHoldsIsLeftAloneWithoutWaiting) {
    std::ofstream(path_) << "left by the launcher";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        StatusFile first(path_);
        const char held = first.Held() ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t second = ::fork();
    if (second == 0) {
        ::dup2(report[1], STDERR_FILENO);
        ::close(report[0]);
        StatusFile status(path_);
        status.Finish(0);
        ::_exit(status.Held() ? 1 : 0);
    }
    ::close(report[1]);
    // Generous: the copy tries for a fraction of a second.
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 10000 && ended == 0; waited += 10) {
        ended = ::waitpid(second, &status, WNOHANG);
        if (ended == 0) ::usleep(10 * 1000);
    }
    if (ended == 0) {
        ::kill(second, SIGKILL);
        ::waitpid(second, &status, 0);
    }
    std::string err;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) err.append(buffer, got);
    ::close(report[0]);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    ASSERT_NE(ended, 0) << "the second copy waited for the lock";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second copy took the held file";
    EXPECT_EQ(err, "kelvorix: the status file " + path_ +
                       " cannot be used (another process holds it); nobody can wait for this copy\n");
    EXPECT_EQ(Read(path_), "running\n") << "as the first copy wrote it";
}

}  // namespace
