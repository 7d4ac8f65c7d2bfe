// Values that the backend hands to the portable layer and the portable layer
// hands on to the program: a window of any process, an entry of the process
// list. They carry no calls of the backend.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A window of any process on the display; 0 is no window.
using WindowId = std::uint64_t;

struct ProcessEntry {
    std::uint32_t processId = 0;
    // The executable as the system names it: a bare file name or a full path.
    std::string exeFile;
};

}  // namespace platform
