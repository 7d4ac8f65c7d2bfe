/*
 * Takes over what a launcher passes to the program: encoded arguments, which are decoded strictly,
 * and a lock file, whose release ends the program. The two halves are independent of each other.
 */
#include "platform/linux/system/launcher_hand_over.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace platform::linux_backend {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A length of 0 reaches to the end of the file, however far it grows. A read lock conflicts only
// with a write lock, so a launcher holding a shared lock would count as holding none.
struct flock WholeFile() {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// A lock of the open file where the kernel has them, else of the process.
int LockCall(int fd, int ofdCommand, int processCommand, struct flock& lock) {
    // F_GETLK overwrites the structure with its answer, so the fallback needs the untouched
    // request.
    const struct flock asked = lock;
    int result;
    do {
        result = ::fcntl(fd, ofdCommand, &lock);
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno != EINVAL) return result;
    lock = asked;
    do {
        result = ::fcntl(fd, processCommand, &lock);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

// Decodes into a local list and hands it over only when the count matches. For example, "a%20b c"
// with a count of 2 gives "a b" and "c", as %20 is 2 * 16 + 0 = 32, a blank.
bool ReadHostArguments(const std::string& text, std::size_t count, std::vector<std::string>& arguments) {
    arguments.clear();
    std::vector<std::string> read;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end == start) return false;
        std::string argument;
        for (std::size_t i = start; i < end; ++i) {
            if (text[i] != '%') {
                argument += text[i];
                continue;
            }
            // Both digits must lie before the end of this argument, so "%2 0" is refused.
            const int high = i + 2 < end ? HexValue(text[i + 1]) : -1;
            const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
            if (low < 0) return false;
            argument += static_cast<char>(high * 16 + low);
            i += 2;
        }
        read.push_back(std::move(argument));
        start = end + 1;
        if (start == text.size()) return false;  // a blank at the end
    }
    if (read.size() != count) return false;
    arguments = std::move(read);
    return true;
}

void WatchLauncher(const std::string& path, std::function<void()> ended) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct flock held = WholeFile();
    const char* problem = nullptr;
    if (fd < 0) {
        problem = std::strerror(errno);
    } else if (LockCall(fd, F_OFD_GETLK, F_GETLK, held) != 0) {
        // Without this test the thread would get the lock at once and end the program at its
        // start.
        problem = std::strerror(errno);
    } else if (held.l_type == F_UNLCK) {
        problem = "nobody holds a lock on it";
    }
    if (problem != nullptr) {
        std::fprintf(stderr,
                     "kelvorix: the launcher's lock file %s cannot be watched (%s); this copy does not end with its "
                     "launcher\n",
                     path.c_str(), problem);
        std::fflush(stderr);
        if (fd >= 0) ::close(fd);
        return;
    }
    // The thread owns what it uses, so that it can outlast everything else.
    std::thread([fd, ended = std::move(ended)] {
        struct flock lock = WholeFile();
        // Blocks until the launcher's lock is released, which the kernel also does when the
        // launcher dies. A failed wait does not count as its end.
        const bool gone = LockCall(fd, F_OFD_SETLKW, F_SETLKW, lock) == 0;
        ::close(fd);
        if (gone) ended();
    }).detach();
}

// 143 is 128 + 15, the shell's status for a process ended by SIGTERM. _exit runs no destructors or
// exit handlers, which other threads may still depend on.
void EndWithLauncher() { ::_exit(143); }

}  // namespace platform::linux_backend
