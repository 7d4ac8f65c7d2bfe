#include "platform/linux/system/proc_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace platform::linux_backend {

namespace {

// Reads a small file whole; false when it cannot be opened.
bool ReadSmallFile(const std::string& path, std::string& out, std::size_t limit) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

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

// The kernel's name of a process and whether it has ended but was not yet
// reaped by its parent, from its stat file: "PID (NAME) STATE ...", where the
// name may hold anything. False when that file cannot be read or parsed.
bool ReadKernelName(const std::string& folder, std::string& comm, bool& ended) {
    std::string stat;
    if (!ReadSmallFile(folder + "/stat", stat, 1024)) return false;
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) {
        return false;
    }
    comm = stat.substr(open + 1, close - open - 1);
    ended = stat[close + 2] == 'Z' || stat[close + 2] == 'X';
    return true;
}

// The executable field of one process, read from its files; false when the
// process can no longer be read or has ended (a zombie, whose command line
// reads empty, is no running process).
bool ReadExecutable(const std::string& root, std::uint32_t pid, std::string& exeFile) {
    std::string cmdline, comm;
    const std::string folder = root + "/" + std::to_string(pid);
    if (!ReadSmallFile(folder + "/cmdline", cmdline, 4096)) return false;
    if (cmdline.empty() || cmdline[0] == '\0') {
        bool ended = false;
        if (ReadKernelName(folder, comm, ended)) {
            if (ended) return false;
        } else if (!ReadSmallFile(folder + "/comm", comm, 64)) {
            return false;
        }
    }
    exeFile = ExecutableField(cmdline, comm);
    return true;
}

std::int64_t SteadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Listed {
    std::uint32_t pid;
    std::uint64_t inode;  // 0: unknown, never trusted
};

// What is known of one listed process id.
struct Known {
    std::uint32_t pid = 0;
    std::uint64_t inode = 0;
    bool read = false;          // exeFile holds what its files said
    bool stopPoint = false;     // a walk stopped at it
    std::int64_t listedAt = 0;  // when this process was first listed
    std::int64_t readAt = 0;    // the snapshot time of the last read
    std::string exeFile;
};

}  // namespace

struct ProcessTable::State {
    std::string root;
    std::int64_t settleMs = kSettleMs;
    Clock now;
    // The processes of the latest listing, by rising id.
    std::vector<Known> known;
    std::uint64_t generation = 0;
    std::uint64_t entriesRead = 0;

    // Takes a new listing: what is known of an id listed again under the
    // same inode is kept, every other listed id starts afresh, and ids no
    // longer listed are forgotten. `slots` gets each listed entry's place
    // in `known`. A plain merge, since /proc lists its ids in rising order.
    void Renew(const std::vector<Listed>& listing, std::int64_t time, std::vector<std::uint32_t>& slots) {
        std::vector<std::uint32_t> order(listing.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        auto byPid = [&](std::uint32_t a, std::uint32_t b) { return listing[a].pid < listing[b].pid; };
        if (!std::is_sorted(order.begin(), order.end(), byPid)) std::sort(order.begin(), order.end(), byPid);

        std::vector<Known> renewed;
        renewed.reserve(listing.size());
        slots.assign(listing.size(), 0);
        std::size_t old = 0;
        for (std::uint32_t i : order) {
            const Listed& listed = listing[i];
            while (old < known.size() && known[old].pid < listed.pid) ++old;
            if (old < known.size() && known[old].pid == listed.pid && known[old].inode == listed.inode &&
                listed.inode != 0) {
                renewed.push_back(std::move(known[old]));
            } else {
                Known fresh;
                fresh.pid = listed.pid;
                fresh.inode = listed.inode;
                fresh.listedAt = time;
                renewed.push_back(std::move(fresh));
            }
            slots[i] = static_cast<std::uint32_t>(renewed.size() - 1);
        }
        known = std::move(renewed);
        ++generation;
    }

    // The entry of a listed process in the latest listing; null when that
    // listing does not hold it under the same inode.
    Known* Find(const Listed& listed) {
        auto it = std::lower_bound(known.begin(), known.end(), listed.pid,
                                   [](const Known& k, std::uint32_t pid) { return k.pid < pid; });
        if (it == known.end() || it->pid != listed.pid || it->inode != listed.inode) return nullptr;
        return &*it;
    }

    bool NeedsRead(const Known& k) const {
        return !k.read || k.inode == 0 || k.stopPoint || k.readAt - k.listedAt < settleMs;
    }
};

namespace {

class CachedSnapshot final : public ProcessSnapshotSource {
public:
    CachedSnapshot(std::shared_ptr<ProcessTable::State> state, std::vector<Listed> listing,
                   std::vector<std::uint32_t> slots, std::int64_t time)
        : state_(std::move(state)),
          listing_(std::move(listing)),
          slots_(std::move(slots)),
          time_(time),
          generation_(state_->generation) {}

    // The entry handed out last, if the walk ends here, is where it stopped.
    ~CachedSnapshot() override {
        if (Known* k = Delivered()) k->stopPoint = true;
    }

    bool First(ProcessEntry& entry) override {
        next_ = 0;
        delivered_ = false;
        return Fill(entry);
    }
    bool Next(ProcessEntry& entry) override { return Fill(entry); }

private:
    // Fills the entry of the next process that can still be read; one that
    // ended since the listing was taken is passed over.
    bool Fill(ProcessEntry& entry) {
        if (Known* k = Delivered()) k->stopPoint = false;  // the walk goes on past it
        delivered_ = false;
        while (next_ < listing_.size()) {
            const std::size_t at = next_++;
            const Listed& listed = listing_[at];
            Known* k = Lookup(at);
            Known scratch;
            if (k == nullptr) k = &scratch;
            if (state_->NeedsRead(*k)) {
                ++state_->entriesRead;
                if (!ReadExecutable(state_->root, listed.pid, k->exeFile)) {
                    k->read = false;
                    continue;
                }
                k->read = true;
                k->readAt = time_;
            }
            entry.processId = listed.pid;
            entry.exeFile = k->exeFile;
            delivered_ = true;
            return true;
        }
        return false;
    }

    // What the table knows of the listed entry at `at`: its slot, unless a
    // later snapshot has taken a new listing meanwhile.
    Known* Lookup(std::size_t at) {
        if (state_->generation == generation_) return &state_->known[slots_[at]];
        return state_->Find(listing_[at]);
    }

    // The entry handed out last, if the table still knows it.
    Known* Delivered() { return delivered_ ? Lookup(next_ - 1) : nullptr; }

    std::shared_ptr<ProcessTable::State> state_;
    std::vector<Listed> listing_;
    std::vector<std::uint32_t> slots_;
    std::int64_t time_;
    std::uint64_t generation_;
    std::size_t next_ = 0;
    bool delivered_ = false;  // the entry at next_ - 1 was handed out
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

ProcessTable::ProcessTable(std::string procRoot, std::int64_t settleMs, Clock now)
    : state_(std::make_shared<State>()) {
    state_->root = std::move(procRoot);
    state_->settleMs = settleMs;
    state_->now = now ? std::move(now) : Clock(SteadyNowMs);
}

ProcessTable::~ProcessTable() = default;

std::uint64_t ProcessTable::EntriesRead() const { return state_->entriesRead; }

std::unique_ptr<ProcessSnapshotSource> ProcessTable::Snapshot(int& error) {
    DIR* dir = ::opendir(state_->root.c_str());
    if (dir == nullptr) {
        error = errno;
        return nullptr;
    }
    std::vector<Listed> listing;
    listing.reserve(state_->known.size() + 64);
    while (const dirent* item = ::readdir(dir)) {
        std::uint32_t pid = 0;
        if (ParsePid(item->d_name, pid)) listing.push_back({pid, static_cast<std::uint64_t>(item->d_ino)});
    }
    ::closedir(dir);
    if (listing.empty()) error = ESRCH;

    const std::int64_t time = state_->now();
    std::vector<std::uint32_t> slots;
    state_->Renew(listing, time, slots);
    return std::make_unique<CachedSnapshot>(state_, std::move(listing), std::move(slots), time);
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

}  // namespace

std::unique_ptr<ProcessSnapshotSource> SnapshotProc(const std::string& procRoot, int& error) {
    return SharedTable(procRoot).Snapshot(error);
}

std::uint64_t EntriesReadFromProc(const std::string& procRoot) { return SharedTable(procRoot).EntriesRead(); }

}  // namespace platform::linux_backend
