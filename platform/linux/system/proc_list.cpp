#include "platform/linux/system/proc_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

class ProcSnapshot : public ProcessSnapshotSource {
public:
    ProcSnapshot(std::string root, std::vector<std::uint32_t> pids)
        : root_(std::move(root)), pids_(std::move(pids)) {}

    bool First(ProcessEntry& entry) override {
        next_ = 0;
        return Fill(entry);
    }
    bool Next(ProcessEntry& entry) override { return Fill(entry); }

private:
    // Fills the entry of the next process that can still be read; one that
    // ended since the snapshot was taken is passed over.
    bool Fill(ProcessEntry& entry) {
        std::string cmdline, comm;
        while (next_ < pids_.size()) {
            const std::uint32_t pid = pids_[next_++];
            const std::string folder = root_ + "/" + std::to_string(pid);
            if (!ReadSmallFile(folder + "/cmdline", cmdline, 4096)) continue;
            if (cmdline.empty() || cmdline[0] == '\0') {
                if (!ReadSmallFile(folder + "/comm", comm, 64)) continue;
            }
            entry.processId = pid;
            entry.exeFile = ExecutableField(cmdline, comm);
            return true;
        }
        return false;
    }

    std::string root_;
    std::vector<std::uint32_t> pids_;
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

std::unique_ptr<ProcessSnapshotSource> SnapshotProc(const std::string& procRoot, int& error) {
    DIR* dir = ::opendir(procRoot.c_str());
    if (dir == nullptr) {
        error = errno;
        return nullptr;
    }
    std::vector<std::uint32_t> pids;
    while (const dirent* item = ::readdir(dir)) {
        std::uint32_t pid = 0;
        if (ParsePid(item->d_name, pid)) pids.push_back(pid);
    }
    ::closedir(dir);
    if (pids.empty()) error = ESRCH;
    return std::make_unique<ProcSnapshot>(procRoot, std::move(pids));
}

}  // namespace platform::linux_backend
