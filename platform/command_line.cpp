/*
 * Keeps the executable path and two argument lists, the program's and the host's, which are
 * stripped of empty elements once, at construction, and then read by index.
 */
#include "platform/command_line.h"

#include <utility>

#include "platform/backend.h"

namespace platform {

namespace {
// Nth returns a reference, so its out-of-range result must outlive the call.
const std::string kEmpty;

// Empty elements of the argument vector give no argument.
std::vector<std::string> NonEmpty(const std::vector<std::string>& arguments) {
    std::vector<std::string> result;
    for (const std::string& argument : arguments) {
        if (!argument.empty()) result.push_back(argument);
    }
    return result;
}

const std::string& Nth(const std::vector<std::string>& arguments, int index) {
    // Indexes count from 1: with two arguments, 2 gives the second, while 0, 3 and negatives give
    // kEmpty.
    if (index < 1 || index > static_cast<int>(arguments.size())) return kEmpty;
    return arguments[static_cast<std::size_t>(index - 1)];
}
}  // namespace

CommandLine::CommandLine(std::string executablePath, const std::vector<std::string>& arguments)
    : CommandLine(std::move(executablePath), arguments, arguments) {}

CommandLine::CommandLine(std::string executablePath, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& hostArguments)
    : executablePath_(std::move(executablePath)),
      arguments_(NonEmpty(arguments)),
      hostArguments_(NonEmpty(hostArguments)) {}

CommandLine CommandLine::FromSystem() {
    System& system = CurrentBackend().system();
    std::string executablePath = system.ExecutablePath();
    return CommandLine(std::move(executablePath), system.Arguments(), system.HostArguments());
}

const std::string& CommandLine::Arg(int index) const {
    if (index == 0) return executablePath_;
    return Nth(arguments_, index);
}

// Index 0 gives the empty string here, not the executable path as in Arg.
const std::string& CommandLine::HostArg(int index) const { return Nth(hostArguments_, index); }

}  // namespace platform
