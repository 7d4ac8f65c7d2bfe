// Values that the backend hands to the portable layer and the portable layer
// hands on to the program: a window of any process, an entry of the process
// list. They carry no calls of the backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A window of any process on the display; 0 is no window.
using WindowId = std::uint64_t;

// A file as the system tells it apart from every other, whatever its name:
// a second name of it (a link) is the same file.
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
        return std::hash<std::uint64_t>()(key.inode * 1000003u ^ key.device);
    }
};

// A file of a folder that the system runs as a program, and the file itself
// where the system tells files apart (none where it does not).
struct ExecutableFile {
    std::string name;
    std::optional<FileKey> key;
};

// What the system can tell of a process beyond its names, read only when
// first asked (each read costs a call of the system) and then kept.
class ProcessDetails {
public:
    virtual ~ProcessDetails() = default;
    // The system's short name of the process (see ProcessEntry::kernelName).
    virtual const std::string& KernelName() = 0;
    // The words of the command line after the first.
    virtual const std::vector<std::string>& Arguments() = 0;
    // The file the process runs, as the system loaded it.
    virtual std::optional<FileKey> Executable() = 0;
    // The file a script's interpreter runs: the first word of the command
    // line after the first that names a file (taken from the process's
    // working folder when relative); none when no word does.
    virtual std::optional<FileKey> Script() = 0;
};

struct ProcessEntry {
    ProcessEntry() = default;
    ProcessEntry(std::uint32_t id, std::string exe, std::string kernel = {},
                 std::shared_ptr<ProcessDetails> more = nullptr)
        : processId(id), exeFile(std::move(exe)), kernelName(std::move(kernel)), details(std::move(more)) {}

    std::uint32_t processId = 0;
    // The executable as the system names it: a bare file name or a full path.
    std::string exeFile;
    // A second, shorter name the system keeps for the process (the first
    // bytes of the name of the file it runs, a script's own name included),
    // where it keeps one; empty elsewhere, and empty where `details` reads
    // it when asked (KernelName()).
    std::string kernelName;
    // The rest, read when asked; null where the system tells nothing more.
    std::shared_ptr<ProcessDetails> details;

    // The kernel name, from `details` where it reads it.
    const std::string& KernelName() const { return details ? details->KernelName() : kernelName; }
};

}  // namespace platform
