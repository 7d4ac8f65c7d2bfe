// The system facilities on Linux: the command line, /proc, POSIX files, time.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/linux/parts.h"
#include "platform/linux/settings.h"
#include "platform/linux/system/fd_io.h"
#include "platform/linux/system/launcher_hand_over.h"
#include "platform/linux/system/proc_list.h"
#include "platform/linux/system/program_files.h"
#include "platform/linux/system/slot_file.h"
#include "platform/linux/system/status_file.h"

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
    PosixSystem(int argc, char** argv) : status_(TakeStatusFileName()) {
        for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
        TakeHostArguments();
        WatchLauncher(TakeVariable(kLauncherLockVariable), EndWithLauncher);
        const std::string argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
        executable_ = ProgramPathFromArgv0(argv0, CurrentDirectory(), SelfExecutable(),
                                           [this](const std::string& path) { return FileExists(path); });
    }

    std::string ExecutablePath() override { return executable_; }
    std::vector<std::string> Arguments() override { return arguments_; }
    std::vector<std::string> HostArguments() override { return hostArguments_; }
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

    bool ProcessStartTime(std::uint32_t processId, std::uint64_t& startTime) override {
        return ReadProcessStartTime("/proc", processId, startTime);
    }

    std::unique_ptr<SlotStore> OpenPlayerSlot(const std::string& name, std::string& problem) override {
        std::string note;
        auto store =
            OpenUserSlot(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), ::geteuid(), name, problem, note);
        // Said once however often the slot is opened.
        if (!note.empty() && !runtimeFolderReported_) {
            runtimeFolderReported_ = true;
            WriteDiagnostic("kelvorix: the runtime folder cannot be used (" + note + ")");
        }
        return store;
    }

    std::optional<ProcessEntry> ReadProcess(std::uint32_t processId) override { return ReadProc("/proc", processId); }

    std::unique_ptr<ProcessWatchSource> WatchProcess(const ProcessEntry& entry) override {
        return WatchProc("/proc", entry.processId);
    }

    int LastError() override { return lastError_; }

    std::string ErrorText(int code) override {
        if (code == 0) return "";
        char buffer[256];
        return ::strerror_r(code, buffer, sizeof buffer);
    }

    // "PATH: reason", the path made absolute against the working folder.
    std::string FileErrorText(const std::string& path, int code) override {
        std::string full = path;
        if (full.empty() || full.front() != '/') {
            const std::string cwd = CurrentDirectory();
            full = cwd + (cwd.empty() || cwd.back() == '/' ? "" : "/") + path;
        }
        return full + ": " + ErrorText(code);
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

    bool CreateFolder(const std::string& path) override {
        if (::mkdir(path.c_str(), 0777) == 0) return true;
        lastError_ = errno;
        return false;
    }

    int ReplaceWholeFile(const std::string& path, const std::string& bytes) override {
        const int error = Replace(path, bytes);
        if (error != 0) lastError_ = error;
        return error;
    }

    void WriteDiagnostic(const std::string& text) override {
        const std::string line = text + "\n";
        (void)WriteAll(STDERR_FILENO, line);
    }

    // The program's folder, then the working folder; in each the exact name,
    // then the name in another letter case.
    std::string FindNamedFile(const std::string& folder, const std::string& name,
                              std::vector<std::string>& tried) override {
        std::string cwd = CurrentDirectory();
        if (!cwd.empty() && cwd.back() != '/') cwd += '/';
        std::vector<std::string> places{folder};
        if (!cwd.empty() && cwd != folder && !name.empty() && name.front() != '/') places.push_back(cwd);
        for (const std::string& place : places) {
            const std::string path = CaseBlindPath(place + name);
            if (FileExists(path)) return path;
            tried.push_back(place + name);
        }
        return "";
    }

    std::vector<std::string> ListProgramCandidates(const std::string& folder) override {
        return ProgramCandidatesIn(folder);
    }

    std::optional<FileKey> IdentifyExecutable(const std::string& path) override { return ExecutableKey(path); }

    std::optional<FileKey> IdentifyFile(const std::string& path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        return FileKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    }

    // The setting "host": names or full paths, separated by commas.
    std::vector<std::string> NamedHostExecutables() override {
        std::vector<std::string> names;
        const std::optional<std::string> value = Setting("host");
        if (!value) return names;
        std::size_t start = 0;
        while (start <= value->size()) {
            std::size_t comma = value->find(',', start);
            if (comma == std::string::npos) comma = value->size();
            std::string item = value->substr(start, comma - start);
            const std::size_t first = item.find_first_not_of(" \t");
            const std::size_t last = item.find_last_not_of(" \t");
            if (first != std::string::npos) names.push_back(item.substr(first, last - first + 1));
            start = comma + 1;
        }
        return names;
    }

    bool EndRequested() override { return TerminationRequested(); }
    void ProgramEnds(int exitCode) override { status_.Finish(exitCode); }

    // The loader knows which mapped object holds an address, and its base.
    bool ModuleOffset(const void* address, std::uintptr_t& offset) override {
        Dl_info info{};
        if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return false;
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        if (at < base) return false;
        offset = at - base;
        return true;
    }

private:
    // The status file a waiting launcher named, taken out of the
    // environment so that nothing the program starts sees it.
    static std::string TakeStatusFileName() {
        KeepStandardStreamsOpen();  // before any file is opened
        return TakeVariable(kStatusFileVariable);
    }

    // A variable of the launcher, taken out of the environment.
    static std::string TakeVariable(const char* name) {
        const char* value = std::getenv(name);
        std::string text = value != nullptr ? value : "";
        ::unsetenv(name);
        return text;
    }

    // The host's own bytes of the arguments, where a launcher handed them
    // over (a Windows game's, in its code page); else the arguments.
    void TakeHostArguments() {
        const char* handed = std::getenv(kHostArgumentsVariable);
        hostArguments_ = arguments_;
        if (handed != nullptr && !ReadHostArguments(handed, arguments_.size(), hostArguments_)) {
            hostArguments_ = arguments_;
            WriteDiagnostic(std::string("kelvorix: ") + kHostArgumentsVariable + " does not hold the " +
                            std::to_string(arguments_.size()) + " arguments; they are written as they are");
        }
        ::unsetenv(kHostArgumentsVariable);
    }

    // A save does what opening the file for writing does, and refuses what
    // that open refuses (a file its user may not write, a pipe that nobody
    // reads, a read-only file system), with the file left as it was. A
    // regular file of the user's own with no other name (a link to one
    // included) is then replaced as a whole through a temporary file beside
    // it, so that a crash midway leaves the old or the new file, never a
    // part. One with other hard links, or of another owner, is written in
    // place: the links stay one file and the owner stays, as with a plain
    // write. Anything else (a device, a pipe with a reader), or a file in a
    // folder where no temporary file can be made, is written in place too; a
    // folder cannot be replaced.
    static int Replace(std::string path, const std::string& bytes) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? ReplaceWhole(path, bytes, nullptr) : errno;
        if (S_ISDIR(info.st_mode)) return EISDIR;
        // Without blocking: a pipe with no reader fails at once (ENXIO).
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return errno;
        int error = 0;
        if (::fstat(fd, &info) != 0) {
            error = errno;
        } else if (!S_ISREG(info.st_mode) || info.st_nlink > 1 || info.st_uid != ::geteuid()) {
            error = WriteInPlace(fd, bytes, S_ISREG(info.st_mode));
        } else {
            char resolved[PATH_MAX];
            if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
            error = ReplaceWhole(path, bytes, &info);
            // A folder that takes no new files may still hold a file that its
            // user may write: that file is overwritten in place.
            if (error == kNoTemporaryFile) error = WriteInPlace(fd, bytes, true);
        }
        if (::close(fd) != 0 && error == 0) error = errno;
        return error;
    }

    // The folder takes no temporary file (no write or search permission), or
    // the temporary file cannot be given the earlier file's group.
    static constexpr int kNoTemporaryFile = -1;

    // Writes a new file under `path` through a temporary file beside it, with
    // the group and mode of the earlier file (`earlier`) or the mode new files
    // get.
    static int ReplaceWhole(const std::string& path, const std::string& bytes, const struct stat* earlier) {
        const std::string folder = FolderOf(path);
        std::string temp = folder + "/.kelvorix-XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) return earlier && (errno == EACCES || errno == EPERM) ? kNoTemporaryFile : errno;
        int error = 0;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const mode_t mode = earlier ? (earlier->st_mode & 07777) : (0666 & ~mask);
        // The group first: a change of group may clear the set-group-ID bit.
        if (earlier && ::fchown(fd, static_cast<uid_t>(-1), earlier->st_gid) != 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return kNoTemporaryFile;
        }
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

    // Writes through a descriptor opened for writing; a regular file is cut
    // to the new bytes, which are on the disk before the save counts as done.
    // The space for the new bytes is taken before any old byte changes, so a
    // full disk leaves the old file whole.
    static int WriteInPlace(int fd, const std::string& bytes, bool regular) {
        if (regular) {
            const int error = ReserveSpace(fd, bytes.size());
            if (error != 0) return error;
            if (::lseek(fd, 0, SEEK_SET) != 0) return errno;
        }
        if (!WriteAll(fd, bytes)) return errno;
        if (regular && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return errno;
        if (regular && ::fsync(fd) != 0) return errno;
        return 0;
    }

    // Takes the disk space for `length` bytes from the start of the file
    // without changing its length. Where the file system takes no reservation,
    // only what fits in the space the file already holds is written.
    static int ReserveSpace(int fd, std::size_t length) {
        if (length == 0) return 0;
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return 0;
        const int error = errno;
        if (error != EOPNOTSUPP && error != ENOSYS) return error;
        struct stat info {};
        if (::fstat(fd, &info) != 0) return errno;
        const std::uint64_t held = static_cast<std::uint64_t>(info.st_blocks) * 512u;
        return length <= held ? 0 : ENOSPC;
    }

    StatusFile status_;
    std::vector<std::string> arguments_;
    std::vector<std::string> hostArguments_;
    std::string executable_;
    int lastError_ = 0;
    bool runtimeFolderReported_ = false;
};

}  // namespace

std::unique_ptr<System> NewPosixSystem(int argc, char** argv) { return std::make_unique<PosixSystem>(argc, argv); }

}  // namespace platform::linux_backend
