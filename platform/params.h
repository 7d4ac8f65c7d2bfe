// The command line as the program sees it.
#pragma once

#include <string>

namespace platform {

// Number of arguments after argument 0. No argument within the count is empty.
int ParamCount();
// Argument 0 is the full path of the program's own executable as the system
// reports it; an index beyond the count gives the empty text.
std::string ParamStr(int index);

}  // namespace platform
