#include "platform/linux/system/proc_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::linux_backend {

namespace {

// Reads the file at `path` below the folder `dirFd` up to its first NUL
// (which ends the first element of a command line), its end, or `limit`
// bytes; false when it cannot be opened. One read mostly does.
bool ReadUpToNul(int dirFd, const char* path, std::string& out, std::size_t limit) {
    out.clear();
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (std::memchr(buffer, '\0', static_cast<std::size_t>(n)) != nullptr) break;
    }
    ::close(fd);
    return true;
}

// The kernel's name of a process and whether it has ended but was not yet
// reaped by its parent, from its stat file: "PID (NAME) STATE ...", where the
// name may hold anything. False when that file cannot be read or parsed.
bool ReadKernelNameAt(int dirFd, const std::string& folder, std::string& comm, bool& ended) {
    std::string stat;
    if (!ReadUpToNul(dirFd, (folder + "/stat").c_str(), stat, 1024)) return false;
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) {
        return false;
    }
    comm = stat.substr(open + 1, close - open - 1);
    ended = stat[close + 2] == 'Z' || stat[close + 2] == 'X';
    return true;
}

// Whether a process whose main thread has ended still runs other threads:
// its stat file then shows it as a zombie, and its "Threads:" line in the
// status file counts more than the one that ended.
bool HasLiveThreads(int dirFd, const std::string& folder) {
    std::string status;
    if (!ReadUpToNul(dirFd, (folder + "/status").c_str(), status, 4096)) return false;
    const std::size_t at = status.find("\nThreads:");
    if (at == std::string::npos) return false;
    std::size_t digit = at + 9;
    while (digit < status.size() && (status[digit] == ' ' || status[digit] == '\t')) ++digit;
    unsigned long threads = 0;
    for (; digit < status.size() && status[digit] >= '0' && status[digit] <= '9' && threads < 1000000; ++digit) {
        threads = threads * 10 + static_cast<unsigned long>(status[digit] - '0');
    }
    return threads > 1;
}

// The executable field of the process whose folder is `folder` below `dirFd`
// ("." for `dirFd` itself), with its command line as read (`cmdline`, its
// words each ended by a NUL, up to 4096 bytes) and its kernel name where it
// had to be read for the field (`comm`, else empty); false when it can no
// longer be read (it ended). With `endedKnown`, whether the process has ended
// is asked elsewhere (of its pidfd), and a zombie's name is taken as it stands.
bool ReadExecutableFieldAt(int dirFd, const std::string& folder, std::string& exeFile, std::string& cmdline,
                           std::string& comm, bool endedKnown = false) {
    comm.clear();
    if (!ReadUpToNul(dirFd, (folder + "/cmdline").c_str(), cmdline, 4096)) return false;
    if (cmdline.empty() || cmdline[0] == '\0') {
        // A zombie's command line reads empty too: it has ended, whatever its
        // name, unless other threads of it still run.
        bool ended = false;
        if (ReadKernelNameAt(dirFd, folder, comm, ended)) {
            if (ended && !endedKnown && !HasLiveThreads(dirFd, folder)) return false;
        } else if (!ReadUpToNul(dirFd, (folder + "/comm").c_str(), comm, 64)) {
            return false;
        }
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    }
    exeFile = ExecutableField(cmdline, comm);
    return true;
}

// A folder opened for the *at calls; -1 when it cannot be opened.
int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

bool ParsePid(const char* name, std::uint32_t& pid) {
    if (*name == '\0') return false;
    std::uint64_t value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    pid = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

struct ProcessTable::State {
    std::string root;
    std::uint64_t entriesRead = 0;
    std::uint64_t kernelNamesRead = 0;
};

namespace {

// The /proc folder of one snapshot, open while the snapshot or the details
// of one of its entries need it.
struct OpenRoot {
    explicit OpenRoot(int descriptor) : fd(descriptor) {}
    ~OpenRoot() { ::close(fd); }
    OpenRoot(const OpenRoot&) = delete;
    OpenRoot& operator=(const OpenRoot&) = delete;
    int fd;
};

std::optional<FileKey> RegularFileAt(int dirFd, const std::string& path) {
    struct stat info {};
    if (::fstatat(dirFd, path.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// How many words after the first a script's file is looked for among.
constexpr std::size_t kScriptWords = 8;

// The rest of one process of a walk, read from its folder when first asked.
class ProcDetails final : public ProcessDetails {
public:
    ProcDetails(std::shared_ptr<OpenRoot> root, std::shared_ptr<ProcessTable::State> state, std::uint32_t pid,
                std::string cmdline, std::string comm)
        : root_(std::move(root)),
          state_(std::move(state)),
          folder_(std::to_string(pid)),
          cmdline_(std::move(cmdline)),
          kernelName_(std::move(comm)),
          kernelNameRead_(!kernelName_.empty()) {}

    const std::string& KernelName() override {
        if (kernelNameRead_) return kernelName_;
        kernelNameRead_ = true;
        ++state_->kernelNamesRead;
        bool ended = false;
        if (!ReadKernelNameAt(root_->fd, folder_, kernelName_, ended) &&
            !ReadUpToNul(root_->fd, (folder_ + "/comm").c_str(), kernelName_, 64)) {
            kernelName_.clear();
        }
        while (!kernelName_.empty() && (kernelName_.back() == '\n' || kernelName_.back() == '\0')) {
            kernelName_.pop_back();
        }
        return kernelName_;
    }

    const std::vector<std::string>& Arguments() override {
        if (argumentsSplit_) return arguments_;
        argumentsSplit_ = true;
        std::size_t at = cmdline_.find('\0');
        while (at != std::string::npos && at + 1 < cmdline_.size()) {
            const std::size_t end = cmdline_.find('\0', at + 1);
            // A word cut by the end of the read is not taken.
            if (end == std::string::npos) break;
            arguments_.push_back(cmdline_.substr(at + 1, end - at - 1));
            at = end;
        }
        return arguments_;
    }

    std::optional<FileKey> Executable() override {
        if (!executableRead_) {
            executableRead_ = true;
            executable_ = RegularFileAt(root_->fd, folder_ + "/exe");
        }
        return executable_;
    }

    std::optional<FileKey> Script() override {
        if (scriptRead_) return script_;
        scriptRead_ = true;
        const std::vector<std::string>& words = Arguments();
        for (std::size_t i = 0; i < words.size() && i < kScriptWords && !script_; ++i) {
            const std::string& word = words[i];
            if (word.empty()) continue;
            script_ = word.front() == '/' ? RegularFileAt(AT_FDCWD, word)
                                          : RegularFileAt(root_->fd, folder_ + "/cwd/" + word);
        }
        return script_;
    }

private:
    std::shared_ptr<OpenRoot> root_;
    std::shared_ptr<ProcessTable::State> state_;
    std::string folder_;
    std::string cmdline_;
    std::string kernelName_;
    bool kernelNameRead_;
    std::vector<std::string> arguments_;
    bool argumentsSplit_ = false;
    std::optional<FileKey> executable_;
    bool executableRead_ = false;
    std::optional<FileKey> script_;
    bool scriptRead_ = false;
};

class LazySnapshot final : public ProcessSnapshotSource {
public:
    LazySnapshot(std::shared_ptr<ProcessTable::State> state, int rootFd, std::vector<std::uint32_t> listing)
        : state_(std::move(state)), root_(std::make_shared<OpenRoot>(rootFd)), listing_(std::move(listing)) {}
    ~LazySnapshot() override = default;
    LazySnapshot(const LazySnapshot&) = delete;
    LazySnapshot& operator=(const LazySnapshot&) = delete;

    bool First(ProcessEntry& entry) override {
        next_ = 0;
        return Fill(entry);
    }
    bool Next(ProcessEntry& entry) override { return Fill(entry); }

private:
    // Fills the entry of the next process that can still be read; one that
    // ended since the listing was taken is passed over.
    bool Fill(ProcessEntry& entry) {
        while (next_ < listing_.size()) {
            const std::uint32_t pid = listing_[next_++];
            ++state_->entriesRead;
            std::string exeFile, cmdline, comm;
            if (!ReadExecutableFieldAt(root_->fd, std::to_string(pid), exeFile, cmdline, comm)) continue;
            entry.processId = pid;
            entry.exeFile = std::move(exeFile);
            entry.kernelName.clear();
            entry.details = std::make_shared<ProcDetails>(root_, state_, pid, std::move(cmdline), std::move(comm));
            return true;
        }
        return false;
    }

    std::shared_ptr<ProcessTable::State> state_;
    std::shared_ptr<OpenRoot> root_;
    std::vector<std::uint32_t> listing_;
    std::size_t next_ = 0;
};

}  // namespace

std::string ExecutableField(const std::string& cmdline, const std::string& comm) {
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (first.empty()) {
        std::string name = comm;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
        return name;
    }
    const std::size_t slash = first.find_last_of("/\\");
    return slash == std::string::npos ? first : first.substr(slash + 1);
}

ProcessTable::ProcessTable(std::string procRoot) : state_(std::make_shared<State>()) {
    state_->root = std::move(procRoot);
}

ProcessTable::~ProcessTable() = default;

std::uint64_t ProcessTable::EntriesRead() const { return state_->entriesRead; }

std::uint64_t ProcessTable::KernelNamesRead() const { return state_->kernelNamesRead; }

std::unique_ptr<ProcessSnapshotSource> ProcessTable::Snapshot(int& error) {
    const int rootFd = OpenFolder(state_->root);
    if (rootFd < 0) {
        error = errno;
        return nullptr;
    }
    // The listing reads a folder of its own, so that the walk's reads below
    // rootFd are independent of it.
    DIR* dir = ::opendir(state_->root.c_str());
    if (dir == nullptr) {
        error = errno;
        ::close(rootFd);
        return nullptr;
    }
    std::vector<std::uint32_t> listing;
    listing.reserve(512);
    while (const dirent* item = ::readdir(dir)) {
        std::uint32_t pid = 0;
        if (ParsePid(item->d_name, pid)) listing.push_back(pid);
    }
    ::closedir(dir);
    if (listing.empty()) error = ESRCH;
    return std::make_unique<LazySnapshot>(state_, rootFd, std::move(listing));
}

namespace {

// The table of each folder that SnapshotProc has been asked for, kept to the
// very end of the program.
ProcessTable& SharedTable(const std::string& procRoot) {
    static std::mutex mutex;
    static auto* tables = new std::map<std::string, std::unique_ptr<ProcessTable>>();
    std::lock_guard lock(mutex);
    std::unique_ptr<ProcessTable>& table = (*tables)[procRoot];
    if (!table) table = std::make_unique<ProcessTable>(procRoot);
    return *table;
}

// A process followed through its pidfd, its files read through its /proc
// folder opened once. The pidfd is asked after each read: while it tells
// that the process has not ended, its id cannot have gone to another
// process, so what was read was that process's own.
class PidfdWatch final : public ProcessWatchSource {
public:
    PidfdWatch(int pidfd, int folderFd) : pidfd_(pidfd), folderFd_(folderFd) {}
    ~PidfdWatch() override {
        ::close(folderFd_);
        ::close(pidfd_);
    }
    PidfdWatch(const PidfdWatch&) = delete;
    PidfdWatch& operator=(const PidfdWatch&) = delete;

    bool Running(std::string& exeFile) override {
        std::string name, cmdline, comm;
        if (!ReadExecutableFieldAt(folderFd_, ".", name, cmdline, comm, true)) return false;
        if (Ended()) return false;
        exeFile = std::move(name);
        return true;
    }

private:
    // A pidfd turns readable when its process has ended (reaped or not):
    // once every thread of it has, not when only its main thread has.
    bool Ended() const {
        pollfd ask{pidfd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&ask, 1, 0);
        } while (ready < 0 && errno == EINTR);
        return ready != 0;
    }

    int pidfd_;
    int folderFd_;
};

}  // namespace

std::unique_ptr<ProcessSnapshotSource> SnapshotProc(const std::string& procRoot, int& error) {
    return SharedTable(procRoot).Snapshot(error);
}

std::uint64_t EntriesReadFromProc(const std::string& procRoot) { return SharedTable(procRoot).EntriesRead(); }

std::uint64_t KernelNamesReadFromProc(const std::string& procRoot) { return SharedTable(procRoot).KernelNamesRead(); }

std::optional<ProcessEntry> ReadProc(const std::string& procRoot, std::uint32_t pid) {
    const int rootFd = OpenFolder(procRoot);
    if (rootFd < 0) return std::nullopt;
    auto root = std::make_shared<OpenRoot>(rootFd);
    std::string exeFile, cmdline, comm;
    if (!ReadExecutableFieldAt(rootFd, std::to_string(pid), exeFile, cmdline, comm)) return std::nullopt;
    // Counted in a table of its own, which no walk shares.
    auto state = std::make_shared<ProcessTable::State>();
    state->root = procRoot;
    return ProcessEntry(
        pid, std::move(exeFile), {},
        std::make_shared<ProcDetails>(std::move(root), std::move(state), pid, std::move(cmdline), std::move(comm)));
}

std::unique_ptr<ProcessWatchSource> WatchProc(const std::string& procRoot, std::uint32_t pid) {
#ifdef SYS_pidfd_open
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return nullptr;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
    if (pidfd < 0) return nullptr;
    // Opened after the pidfd: the folder is then that process's, or the
    // process has ended already, which the pidfd tells.
    const int folderFd = OpenFolder(procRoot + "/" + std::to_string(pid));
    if (folderFd < 0) {
        ::close(pidfd);
        return nullptr;
    }
    return std::make_unique<PidfdWatch>(pidfd, folderFd);
#else
    (void)procRoot;
    (void)pid;
    return nullptr;
#endif
}

}  // namespace platform::linux_backend
