// The system facilities on Linux: the command line, /proc, POSIX files, time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/linux/parts.h"
#include "platform/linux/system/proc_list.h"

namespace platform::linux_backend {

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = text[text.size() - suffix.size() + i];
        char b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A host without a console may start the program with standard input,
// output or error closed. The next file opened would then take such a number,
// and what is written to standard error would land in it: in the connection to
// the display, or in an audio file. Each closed one is opened onto /dev/null
// before anything else is opened.
void KeepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, which is this one while the lower ones are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened > fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

class PosixSystem : public System {
public:
    PosixSystem(int argc, char** argv) {
        KeepStandardStreamsOpen();
        for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
        executable_ = ReadExecutablePath(argc > 0 ? argv[0] : "");
    }

    std::string ExecutablePath() override { return executable_; }
    std::vector<std::string> Arguments() override { return arguments_; }
    std::uint32_t CurrentProcessId() override { return static_cast<std::uint32_t>(::getpid()); }

    bool IsPathDelimiter(char c) override { return c == '/'; }
    char PathDelimiter() override { return '/'; }
    int InvalidNameError() override { return EINVAL; }

    std::unique_ptr<ProcessSnapshotSource> SnapshotProcesses() override {
        int error = 0;
        auto snapshot = SnapshotProc("/proc", error);
        if (error != 0) lastError_ = error;
        return snapshot;
    }

    int LastError() override { return lastError_; }

    std::string ErrorText(int code) override {
        if (code == 0) return "";
        char buffer[256];
        return ::strerror_r(code, buffer, sizeof buffer);
    }

    std::int64_t NowMs() override {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    void SleepMs(int ms) override {
        if (ms <= 0) return;
        timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }

    std::string CurrentDirectory() override {
        std::vector<char> buffer(PATH_MAX);
        for (;;) {
            if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
            if (errno != ERANGE || buffer.size() > (1u << 24)) {
                lastError_ = errno;
                return "";
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix) override {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            lastError_ = errno;
            return names;
        }
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            if (EndsWithNoCase(name, suffix)) names.push_back(name);
        }
        ::closedir(dir);
        return names;
    }

    bool FileExists(const std::string& path) override {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    }

    bool CreateDirectory(const std::string& path) override {
        if (::mkdir(path.c_str(), 0777) == 0) return true;
        lastError_ = errno;
        return false;
    }

    int ReplaceFile(const std::string& path, const std::string& bytes) override {
        const int error = Replace(path, bytes);
        if (error != 0) lastError_ = error;
        return error;
    }

    void WriteDiagnostic(const std::string& text) override {
        const std::string line = text + "\n";
        (void)WriteAll(STDERR_FILENO, line);
    }

private:
    static std::string ReadExecutablePath(const std::string& fallback) {
        std::vector<char> buffer(PATH_MAX);
        for (;;) {
            const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) return fallback;
            if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
            buffer.resize(buffer.size() * 2);
        }
    }

    // A regular file (or a link to one) is replaced as a whole through a
    // temporary file beside it; anything else that exists under the name
    // (a device, a pipe), or a file in a folder where no temporary file can
    // be made, is written in place, as a file opened for writing would be;
    // a folder cannot be replaced.
    static int Replace(std::string path, const std::string& bytes) {
        struct stat info {};
        bool exists = false;
        if (::stat(path.c_str(), &info) == 0) {
            exists = true;
            if (S_ISDIR(info.st_mode)) return EISDIR;
            if (!S_ISREG(info.st_mode)) return WriteInPlace(path, bytes);
            char resolved[PATH_MAX];
            if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
        } else if (errno != ENOENT) {
            return errno;
        }

        const std::string folder = FolderOf(path);
        std::string temp = folder + "/.kelvorix-XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) {
            const int error = errno;
            // A folder that takes no new files may still hold a file that
            // its user may write: that file is then overwritten in place, as
            // opening it for writing would, rather than the save refused.
            if (exists && (error == EACCES || error == EPERM)) return WriteInPlace(path, bytes);
            return error;
        }
        int error = 0;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const mode_t mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : (0666 & ~mask);
        if (::fchmod(fd, mode) != 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
        if (error != 0) {
            ::unlink(temp.c_str());
            return error;
        }
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        return 0;
    }

    static int WriteInPlace(const std::string& path, const std::string& bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return errno;
        int error = 0;
        struct stat info {};
        if (!WriteAll(fd, bytes)) error = errno;
        // A regular file's bytes are on the disk before the save counts as done.
        if (error == 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        return error;
    }

    std::vector<std::string> arguments_;
    std::string executable_;
    int lastError_ = 0;
};

}  // namespace

std::unique_ptr<System> NewPosixSystem(int argc, char** argv) {
    return std::make_unique<PosixSystem>(argc, argv);
}

}  // namespace platform::linux_backend
