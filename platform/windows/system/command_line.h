// Splitting a Windows command line into its arguments.
//
// Runs of blanks and control characters (codes 1 to 32) separate arguments.
// A double quote opens a stretch that runs to the next double quote or to
// the end of the line; its blanks belong to the argument and the quotes are
// dropped. A pair of double quotes standing where an argument would begin is
// skipped and gives no argument. The list ends at the end of the line (or at
// an argument that comes out empty, which only a lone quote at the very end
// can give).
#pragma once

#include <string>
#include <vector>

namespace platform::windows_backend {

// Every word of the line, the program's own name (the first word) included.
std::vector<std::string> SplitCommandLine(const char* line);

// The arguments after the program's own name.
std::vector<std::string> CommandLineArguments(const char* line);

}  // namespace platform::windows_backend
