/*
 * Gives the command line by index, reading it from the backend again on each call.
 */
#include "platform/params.h"

#include <vector>

#include "platform/backend.h"

namespace platform {

namespace {
// Empty elements of the argument vector give no argument.
std::vector<std::string> Arguments() {
    std::vector<std::string> result;
    for (std::string& argument : CurrentBackend().system().Arguments()) {
        if (!argument.empty()) result.push_back(std::move(argument));
    }
    return result;
}
}  // namespace

int ParamCount() { return static_cast<int>(Arguments().size()); }

std::string ParamStr(int index) {
    if (index == 0) return CurrentBackend().system().ExecutablePath();
    const std::vector<std::string> arguments = Arguments();
    // Index 1 is the first element of the vector: with two arguments, 2 gives the last one, while
    // 3 and -1 give the empty text.
    if (index < 0 || index > static_cast<int>(arguments.size())) return "";
    return arguments[static_cast<std::size_t>(index - 1)];
}

}  // namespace platform
