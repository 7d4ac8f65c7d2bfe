/*
 * Forwards to the installed backend's system, so both calls throw while none is installed.
 */
#include "platform/clock.h"

#include "platform/backend.h"

namespace platform {

std::int64_t NowMs() { return CurrentBackend().system().NowMs(); }

void SleepMs(int ms) { CurrentBackend().system().SleepMs(ms); }

}  // namespace platform
