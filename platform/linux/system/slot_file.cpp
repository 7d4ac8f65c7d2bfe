/*
 * Keeps one small claim file per slot in a folder private to the user, naming a process by its id
 * and start time. OpenUserSlot picks a folder with ChooseSlotFolder, has OpenSlotFile check it and
 * returns a store that works through the open folder descriptor from then on. Update takes the
 * lock, reads the standing claim, asks the caller's function for the next one and swaps it in by
 * rename. Look takes no lock: it compares the file's identity with seen_, which both methods keep,
 * and reads only after a change.
 */
#include "platform/linux/system/slot_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/linux/system/fd_io.h"

namespace platform::linux_backend {

namespace {

constexpr const char* kHeader = "kelvorix player slot 1\n";
// A claim is a few dozen bytes; anything longer is not one and is not read.
constexpr std::size_t kLongestClaim = 256;
// How long a copy waits for the lock before it gives the slot up.
constexpr int kLockWaitMs = 2000;

std::string ErrorText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// Closes its descriptor when it goes out of scope, which is also what ends the flock taken in
// SlotFile::Lock. It cannot be moved, so functions fill one passed by reference.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Reads decimal digits from `at` on and leaves `at` on the first character that is none; false
// when there is no digit or the number does not fit 64 bits.
bool ParseNumber(const std::string& text, std::size_t& at, std::uint64_t& value) {
    const std::size_t begin = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        // Checked before multiplying, since unsigned overflow would wrap silently: with value
        // 1844674407370955161 a digit 5 still passes and gives 18446744073709551615, while a digit
        // 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
        ++at;
    }
    return at > begin;
}

// What identifies one version of the claim file; equal while nothing changed.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& info) {
        FileIdentity id;
        id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.size = info.st_size;
        id.modified = info.st_mtim;
        id.changed = info.st_ctim;
        return id;
    }
    bool operator==(const FileIdentity& other) const {
        if (exists != other.exists) return false;
        if (!exists) return true;
        // A rename by Store brings another inode, an edit in place other times; nanoseconds count,
        // so that two changes within one second can be told apart.
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// One slot, reached by names relative to folder_, so another folder put at the same path after the
// opening does not redirect it. folderPath_ serves the messages alone.
class SlotFile final : public SlotStore {
public:
    SlotFile(int folderFd, std::string folderPath, const std::string& name)
        : folder_(folderFd),
          folderPath_(std::move(folderPath)),
          claimName_(name + ".claim"),
          lockName_(name + ".lock"),
          newName_(name + ".new") {}

    // Holds the lock from before the read until the return, so no other process using Update can
    // change the claim between `decide` and Store. `decide` runs under the lock: while it is slow,
    // others wait and may give up after kLockWaitMs.
    bool Update(const Decide& decide, std::string& problem) override {
        Fd lock;
        if (!Lock(lock, problem)) return false;
        std::optional<SlotClaim> standing;
        FileIdentity identity;
        bool isFolder = false;
        if (!ReadClaim(standing, identity, isFolder, problem)) return false;
        problem.clear();
        const std::optional<SlotClaim> next = decide(standing);
        if (!next) {
            // The version just judged counts as seen, so the next Look reports only what changes
            // after it.
            seen_ = identity;
            return true;
        }
        if (isFolder) {
            problem = Where(claimName_) + " is a folder";
            return false;
        }
        return Store(*next, problem);
    }

    // Leaves `standing` untouched when the answer is Unchanged, which is also the first answer
    // when no claim file exists, as seen_ starts out as a missing file. Read may come with an
    // empty `standing`: the claim is gone, or `problem` tells why the file holds none.
    SlotLook Look(std::optional<SlotClaim>& standing, std::string& problem) override {
        struct stat info {};
        FileIdentity now;
        if (::fstatat(folder_.get(), claimName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            now = FileIdentity::Of(info);
        } else if (errno != ENOENT) {
            problem = Where(claimName_) + ": " + ErrorText(errno);
            return SlotLook::Failed;
        }
        if (now == seen_) return SlotLook::Unchanged;
        bool isFolder = false;
        // Reading needs no lock, as Store replaces the file whole. The identity is taken anew from
        // the opened file, so seen_ matches what was read even when the file was replaced after
        // the check above.
        if (!ReadClaim(standing, seen_, isFolder, problem)) return SlotLook::Failed;
        return SlotLook::Read;
    }

private:
    std::string Where(const std::string& entry) const { return folderPath_ + "/" + entry; }

    // Locks a file of its own, since Store puts a new inode in the claim file's place and a lock
    // on the old one would then exclude nobody. The lock file is made when missing and left there.
    bool Lock(Fd& lock, std::string& problem) {
        lock.Reset(
            ::openat(folder_.get(), lockName_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
        if (!lock.ok()) {
            problem = Where(lockName_) + ": " + ErrorText(errno);
            return false;
        }
        // Tries every 2 ms without blocking; `waited` adds up the pauses asked for, so the 1001st
        // failed try, at 2000, gives up. Another error leaves the loop at once, with errno intact
        // for the message below.
        for (int waited = 0;; waited += 2) {
            if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            if (waited >= kLockWaitMs) {
                problem = Where(lockName_) + ": held by another process for more than " +
                          std::to_string(kLockWaitMs / 1000) + " s";
                return false;
            }
            const timespec pause{0, 2 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        problem = Where(lockName_) + ": " + ErrorText(errno);
        return false;
    }

    // Reads the claim file. What is not a readable claim (a link, a folder,
    // anything too long or of another form) reads as no claim with `problem`
    // naming it; false only when the folder cannot be read.
    bool ReadClaim(std::optional<SlotClaim>& standing, FileIdentity& identity, bool& isFolder, std::string& problem) {
        standing.reset();
        identity = FileIdentity();
        problem.clear();
        // O_NONBLOCK keeps a pipe under this name from hanging the open; a link makes it fail with
        // ELOOP, while a folder opens and is sorted out below.
        Fd file(::openat(folder_.get(), claimName_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!file.ok()) {
            const int error = errno;
            if (error == ENOENT) return true;
            struct stat info {};
            if (::fstatat(folder_.get(), claimName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                identity = FileIdentity::Of(info);
                if (S_ISLNK(info.st_mode)) {
                    problem = Where(claimName_) + " is a symbolic link";
                    return true;
                }
            }
            problem = Where(claimName_) + ": " + ErrorText(error);
            return false;
        }
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) {
            problem = Where(claimName_) + ": " + ErrorText(errno);
            return false;
        }
        identity = FileIdentity::Of(info);
        if (S_ISDIR(info.st_mode)) {
            isFolder = true;
            problem = Where(claimName_) + " is a folder";
            return true;
        }
        if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kLongestClaim)) {
            problem = Where(claimName_) + " holds no claim";
            return true;
        }
        char buffer[kLongestClaim + 1];
        // The buffer has room for one byte more than a claim may have: 257 bytes read means that
        // the file grew after fstat, and it is refused.
        const std::size_t length = ReadUpTo(file.get(), buffer, sizeof buffer);
        SlotClaim claim;
        if (length <= kLongestClaim && ParseClaim(std::string(buffer, length), claim)) {
            standing = claim;
        } else {
            problem = Where(claimName_) + " holds no claim";
        }
        return true;
    }

    // Writes the claim to a new file beside the claim file and renames it
    // over the claim file, so that readers see the old claim or the new one.
    bool Store(const SlotClaim& claim, std::string& problem) {
        // Clears what an interrupted Store left behind, or O_EXCL below would fail. Update calls
        // this with the lock held, so no other copy is writing the new file meanwhile.
        if (::unlinkat(folder_.get(), newName_.c_str(), 0) != 0 && errno != ENOENT) {
            problem = Where(newName_) + ": " + ErrorText(errno);
            return false;
        }
        Fd file(::openat(folder_.get(), newName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.ok()) {
            problem = Where(newName_) + ": " + ErrorText(errno);
            return false;
        }
        struct stat info {};
        if (!WriteAll(file.get(), FormatClaim(claim)) ||
            ::renameat(folder_.get(), newName_.c_str(), folder_.get(), claimName_.c_str()) != 0) {
            problem = Where(claimName_) + ": " + ErrorText(errno);
            ::unlinkat(folder_.get(), newName_.c_str(), 0);
            return false;
        }
        // The rename may change the file's status time: look after it.
        if (::fstat(file.get(), &info) != 0) info = {};
        // The descriptor still names the renamed file, so this store's own write does not show up
        // as a change in Look. If fstat failed, the zeroed identity will not match and Look reads
        // the file again.
        seen_ = FileIdentity::Of(info);
        return true;
    }

    Fd folder_;
    std::string folderPath_;
    std::string claimName_, lockName_, newName_;
    FileIdentity seen_;  // the version of the claim file last read or written
};

// Makes the folder when missing, and opens it without following a link.
int OpenPrivateFolder(const std::string& path, std::string& problem) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = path + ": " + ErrorText(errno);
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = path + ": " + (errno == ELOOP || errno == ENOTDIR ? std::string("not a folder") : ErrorText(errno));
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        problem = path + " belongs to another user";
        ::close(fd);
        return -1;
    }
    // Only its owner may reach the claims.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        problem = path + ": " + ErrorText(errno);
        ::close(fd);
        return -1;
    }
    // A folder on a read-only file system opens but takes no claim.
    if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        problem = path + ": " + ErrorText(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SlotFolder ChooseSlotFolder(const char* runtimeDir, const char* tmpDir, uid_t uid) {
    SlotFolder folder;
    if (runtimeDir != nullptr && *runtimeDir != '\0') {
        folder.base = runtimeDir;
        folder.path = folder.base + "/kelvorix";
        folder.baseMustBeOwn = true;
        return folder;
    }
    folder.base = tmpDir != nullptr && tmpDir[0] == '/' ? tmpDir : "/tmp";
    while (folder.base.size() > 1 && folder.base.back() == '/') folder.base.pop_back();
    // For uid 1000, "/var/tmp/" gives "/var/tmp/kelvorix-1000", and "/" gives "/kelvorix-1000"
    // without a doubled slash. The id in the name keeps the users of a shared folder apart.
    folder.path = (folder.base == "/" ? "" : folder.base) + "/kelvorix-" + std::to_string(uid);
    return folder;
}

std::unique_ptr<SlotStore> OpenSlotFile(const SlotFolder& folder, const std::string& name, std::string& problem) {
    if (folder.base.empty() || folder.base[0] != '/') {
        problem = "the runtime folder \"" + folder.base + "\" is not a full path";
        return nullptr;
    }
    if (folder.baseMustBeOwn) {
        struct stat info {};
        if (::stat(folder.base.c_str(), &info) != 0) {
            problem = folder.base + ": " + ErrorText(errno);
            return nullptr;
        }
        if (!S_ISDIR(info.st_mode)) {
            problem = folder.base + ": not a folder";
            return nullptr;
        }
        if (info.st_uid != ::geteuid()) {
            problem = folder.base + " belongs to another user";
            return nullptr;
        }
    }
    const int fd = OpenPrivateFolder(folder.path, problem);
    if (fd < 0) return nullptr;
    return std::make_unique<SlotFile>(fd, folder.path, name);
}

std::unique_ptr<SlotStore> OpenUserSlot(const char* runtimeDir, const char* tmpDir, uid_t uid, const std::string& name,
                                        std::string& problem, std::string& note) {
    note.clear();
    const SlotFolder chosen = ChooseSlotFolder(runtimeDir, tmpDir, uid);
    auto store = OpenSlotFile(chosen, name, problem);
    if (store || !chosen.baseMustBeOwn) return store;
    const SlotFolder fallback = ChooseSlotFolder(nullptr, tmpDir, uid);
    std::string fallbackProblem;
    store = OpenSlotFile(fallback, name, fallbackProblem);
    if (!store) {
        problem += "; " + fallbackProblem;
        return nullptr;
    }
    note = problem + "; the player slot is kept in " + fallback.path;
    problem.clear();
    return store;
}

// Opens a store in a candidate folder only to run its checks and drops it at once. This makes the
// folder but no lock or claim file, as those wait for Update.
std::string UserSlotFolder(const char* runtimeDir, const char* tmpDir, uid_t uid) {
    std::string problem, note;
    for (const SlotFolder& folder :
         {ChooseSlotFolder(runtimeDir, tmpDir, uid), ChooseSlotFolder(nullptr, tmpDir, uid)}) {
        if (OpenSlotFile(folder, "", problem)) return folder.path;
    }
    return "";
}

// A claim by process 42 started at 900 reads, after the header, "player 42 900"; with a
// predecessor 41 started at 850 it is "player 42 900 after 41 850". forNobody wins over preparing
// when both are set. The longest possible text is 103 bytes, within kLongestClaim.
std::string FormatClaim(const SlotClaim& claim) {
    std::string text = std::string(kHeader) +
                       (claim.forNobody   ? "nobody "
                        : claim.preparing ? "preparing "
                                          : "player ") +
                       std::to_string(claim.processId) + " " + std::to_string(claim.startTime);
    if (claim.predecessorId != 0) {
        text += " after " + std::to_string(claim.predecessorId) + " " + std::to_string(claim.predecessorStartTime);
    }
    return text + "\n";
}

// Takes the form FormatClaim writes, so the two must change together. `claim` is written only when
// the whole text fits, down to the newline as its last byte; a failed parse leaves it as it was.
bool ParseClaim(const std::string& text, SlotClaim& claim) {
    const std::string header = kHeader;
    if (text.compare(0, header.size(), header) != 0) return false;
    std::size_t at = header.size();
    SlotClaim parsed;
    if (text.compare(at, 7, "player ") == 0) {
        parsed.forNobody = false;
        at += 7;
    } else if (text.compare(at, 7, "nobody ") == 0) {
        parsed.forNobody = true;
        at += 7;
    } else if (text.compare(at, 10, "preparing ") == 0) {
        parsed.preparing = true;
        at += 10;
    } else {
        return false;
    }
    // A process: its id (never 0) and its start time.
    auto process = [&](std::uint32_t& id, std::uint64_t& startTime) {
        std::uint64_t pid = 0;
        if (!ParseNumber(text, at, pid) || pid == 0 || pid > UINT32_MAX) return false;
        if (at >= text.size() || text[at] != ' ') return false;
        ++at;
        if (!ParseNumber(text, at, startTime)) return false;
        id = static_cast<std::uint32_t>(pid);
        return true;
    };
    if (!process(parsed.processId, parsed.startTime)) return false;
    if (text.compare(at, 7, " after ") == 0) {
        at += 7;
        if (!process(parsed.predecessorId, parsed.predecessorStartTime)) return false;
    }
    if (at + 1 != text.size() || text[at] != '\n') return false;
    claim = parsed;
    return true;
}

// The start time tells a process from a later one that was given the same id. `startTime` is set
// only on success.
bool ReadProcessStartTime(const std::string& procRoot, std::uint32_t pid, std::uint64_t& startTime) {
    const std::string path = procRoot + "/" + std::to_string(pid) + "/stat";
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.ok()) return false;
    char buffer[1024];
    const std::size_t length = ReadUpTo(file.get(), buffer, sizeof buffer);
    const std::string text(buffer, length);
    // The name in parentheses may hold anything: the fields follow its last ")".
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    // Steps over the ")" and the space after it: in "42 (a) b) S 1" the last ")" is the one before
    // S, and `at` lands on S.
    std::size_t at = close + 2;
    const char state = text[at];
    if (state == 'Z' || state == 'X' || state == 'x') return false;
    // The state is field 3; the start time is field 22.
    for (int field = 3; field < 22; ++field) {
        // Each round steps to the next field: 19 rounds lead from field 3 to field 22.
        at = text.find(' ', at);
        if (at == std::string::npos) return false;
        ++at;
    }
    std::uint64_t value = 0;
    if (!ParseNumber(text, at, value)) return false;
    startTime = value;
    return true;
}

}  // namespace platform::linux_backend
