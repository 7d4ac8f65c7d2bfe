// The system's monotonic clock, in milliseconds, and a plain wait.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start; never goes back.
std::int64_t NowMs();
// Waits `ms` milliseconds, handling no messages meanwhile.
void SleepMs(int ms);

}  // namespace platform
