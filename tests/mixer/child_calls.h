// Mixer calls that the tests run in a child process of their own: the test
// binary starts itself again with the call's name in the environment. A
// fresh process (not a fork) is needed, since libpulse refuses to work in a
// forked copy of a process that has used it.
#pragma once

#include <string>

#include "support/test_support.h"

namespace mixer_test {

using std::chrono::milliseconds;

inline constexpr const char* kChildCallVariable = "KELVORIX_MIXER_TEST_CALL";

// Runs the named call and gives its result as the exit code; 255 for an unknown name.
int RunChildCall(const std::string& name);

// What a call gave back.
struct ChildResult {
    bool finished = false;   // returned within the bound (else it was killed)
    int code = -1;           // its result
    std::string stderrText;  // everything it wrote to the standard error stream
    milliseconds took{0};
};

// Runs a named call in a new process, with `env` changing its environment.
// The process is killed when it overruns the bound.
ChildResult RunInChild(const std::string& call, const test_support::Environment& env, milliseconds limit);

}  // namespace mixer_test
