// The test binary doubles as the child process of child_calls.h.
#include <gtest/gtest.h>

#include <cstdlib>

#include "child_calls.h"

int main(int argc, char** argv) {
    if (const char* call = std::getenv(mixer_test::kChildCallVariable)) return mixer_test::RunChildCall(call);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
