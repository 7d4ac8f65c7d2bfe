// Values that the backend hands to the portable layer and the portable layer
// hands on to the program: a window of any process, an entry of the process
// list. They carry no calls of the backend.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// A window of any process on the display; 0 is no window.
using WindowId = std::uint64_t;

struct ProcessEntry {
    ProcessEntry() = default;
    ProcessEntry(std::uint32_t id, std::string exe, std::string kernel = {})
        : processId(id), exeFile(std::move(exe)), kernelName(std::move(kernel)) {}

    std::uint32_t processId = 0;
    // The executable as the system names it: a bare file name or a full path.
    std::string exeFile;
    // A second, shorter name the system keeps for the process (the first
    // bytes of the name of the file it runs, a script's own name included),
    // where it keeps one; empty elsewhere.
    std::string kernelName;
};

}  // namespace platform
