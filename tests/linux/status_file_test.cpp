// The status file a waiting launcher names: locked from the start, its exit
// code written at the end, refused when it is no plain file of this user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

}  // namespace
