#include "platform/linux/system/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/linux/system/fd_io.h"

namespace platform::linux_backend {

namespace {

// How long a copy tries to lock a status file that another process holds
// before it goes on without it, and how often it tries meanwhile.
constexpr int kLockWaitMs = 200;
constexpr int kLockRetryMs = 10;

}  // namespace

StatusFile::StatusFile(const std::string& path) {
    if (path.empty()) return;
    // Never made, never followed through a link, never a device or a pipe.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    const char* problem = nullptr;
    if (fd < 0) {
        problem = std::strerror(errno);
    } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        problem = "not a plain file of this user";
    } else {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;  // the whole file, however long
        // A lock of the open file itself: unlike a process's lock, it stays
        // when some other descriptor of the same file is closed. Never waited
        // for: another copy that names the same file holds it until it ends,
        // and this copy then goes on without it.
        int request = F_OFD_SETLK;
        for (int waited = 0;; waited += kLockRetryMs) {
            if (::fcntl(fd, request, &lock) == 0) break;
            if (errno == EINVAL && request == F_OFD_SETLK) {
                request = F_SETLK;
                continue;
            }
            const bool held = errno == EAGAIN || errno == EACCES;
            if (errno != EINTR && !(held && waited < kLockWaitMs)) {
                problem = held ? "another process holds it" : std::strerror(errno);
                break;
            }
            const timespec pause{0, kLockRetryMs * 1000 * 1000L};
            ::nanosleep(&pause, nullptr);
        }
    }
    if (problem != nullptr) {
        std::fprintf(stderr, "kelvorix: the status file %s cannot be used (%s); nobody can wait for this copy\n",
                     path.c_str(), problem);
        std::fflush(stderr);
        if (fd >= 0) ::close(fd);
        return;
    }
    fd_ = fd;
    Write("running\n");
}

StatusFile::~StatusFile() {
    if (fd_ >= 0) ::close(fd_);
}

void StatusFile::Write(const std::string& text) {
    if (fd_ < 0) return;
    if (::ftruncate(fd_, 0) != 0) return;
    if (::lseek(fd_, 0, SEEK_SET) != 0) return;
    (void)WriteAll(fd_, text);
    (void)::fdatasync(fd_);
}

void StatusFile::Finish(int exitCode) { Write("exit " + std::to_string(exitCode) + "\n"); }

}  // namespace platform::linux_backend
