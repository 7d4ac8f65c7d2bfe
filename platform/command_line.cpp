#include "platform/command_line.h"

#include <utility>

#include "platform/backend.h"

namespace platform {

namespace {
const std::string kEmpty;
}  // namespace

CommandLine::CommandLine(std::string executablePath, const std::vector<std::string>& arguments)
    : executablePath_(std::move(executablePath)) {
    // Empty elements of the argument vector give no argument.
    for (const std::string& argument : arguments) {
        if (!argument.empty()) arguments_.push_back(argument);
    }
}

CommandLine CommandLine::FromSystem() {
    System& system = CurrentBackend().system();
    std::string executablePath = system.ExecutablePath();
    return CommandLine(std::move(executablePath), system.Arguments());
}

const std::string& CommandLine::Arg(int index) const {
    if (index == 0) return executablePath_;
    if (index < 0 || index > Count()) return kEmpty;
    return arguments_[static_cast<std::size_t>(index - 1)];
}

}  // namespace platform
