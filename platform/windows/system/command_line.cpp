#include "platform/windows/system/command_line.h"

namespace platform::windows_backend {

namespace {

bool IsSeparator(char c) {
    const unsigned char code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

// Reads one argument from `p` on; leaves `p` just after it.
std::string NextArgument(const char*& p) {
    // Separators, and empty pairs of quotes where the argument would begin.
    for (;;) {
        while (IsSeparator(*p)) ++p;
        if (p[0] == '"' && p[1] == '"') {
            p += 2;
        } else {
            break;
        }
    }
    std::string argument;
    while (*p != '\0' && !IsSeparator(*p)) {
        if (*p == '"') {
            ++p;
            while (*p != '\0' && *p != '"') argument += *p++;
            if (*p == '"') ++p;
        } else {
            argument += *p++;
        }
    }
    return argument;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* line) {
    std::vector<std::string> words;
    if (line == nullptr) return words;
    const char* p = line;
    for (;;) {
        std::string word = NextArgument(p);
        if (word.empty()) break;
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<std::string> CommandLineArguments(const char* line) {
    if (line == nullptr) return {};
    const char* p = line;
    // The program's own name is read by the same rules and dropped.
    (void)NextArgument(p);
    std::vector<std::string> arguments;
    for (;;) {
        std::string argument = NextArgument(p);
        if (argument.empty()) break;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace platform::windows_backend
