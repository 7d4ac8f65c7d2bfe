// Mixer calls that the tests run in a child process of their own: the test
// binary starts itself again with the call's name in the environment. A
// fresh process (not a fork) is needed, since libpulse refuses to work in a
// forked copy of a process that has used it.
#pragma once

#include <string>

namespace mixer_test {

inline constexpr const char* kChildCallVariable = "KELVORIX_MIXER_TEST_CALL";

// Runs the named call and gives its result as the exit code; 255 for an unknown name.
int RunChildCall(const std::string& name);

}  // namespace mixer_test
