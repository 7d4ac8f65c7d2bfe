// The command line as the program sees it, read once from the system.
#pragma once

#include <string>
#include <vector>

namespace platform {

class CommandLine {
public:
    // Argument 0 is `executablePath`; the arguments after it are those of
    // `arguments` that are not empty, in their order.
    CommandLine(std::string executablePath, const std::vector<std::string>& arguments);
    // The same, with the host's own bytes of the arguments (see HostArg).
    CommandLine(std::string executablePath, const std::vector<std::string>& arguments,
                const std::vector<std::string>& hostArguments);
    // The installed backend's executable path and arguments.
    static CommandLine FromSystem();

    // Number of arguments after argument 0. No argument within the count is empty.
    int Count() const { return static_cast<int>(arguments_.size()); }
    // Argument 0 is the full path of the program's own executable as the
    // system reports it; an index beyond the count gives the empty text.
    const std::string& Arg(int index) const;

    // The arguments after argument 0 in the bytes the host gave them, for
    // files the host reads back; counted and indexed as Count and Arg count
    // theirs (index 0 gives the empty text). They differ from Arg only on a
    // system that hands 8-bit programs the command line in a code page of its
    // own (Windows).
    int HostCount() const { return static_cast<int>(hostArguments_.size()); }
    const std::string& HostArg(int index) const;

private:
    std::string executablePath_;
    std::vector<std::string> arguments_;
    std::vector<std::string> hostArguments_;
};

}  // namespace platform
