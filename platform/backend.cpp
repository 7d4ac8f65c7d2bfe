/*
 * Holds an unowned pointer to the backend in use; CurrentBackend throws until InstallBackend has
 * set it.
 */
#include "platform/backend.h"

#include <stdexcept>

namespace platform {

namespace {
Backend* g_backend = nullptr;
}

Backend& CurrentBackend() {
    if (g_backend == nullptr) throw std::logic_error("no platform backend installed");
    return *g_backend;
}

void InstallBackend(Backend* backend) { g_backend = backend; }

int EndSystemBackend(int exitCode) {
    // With no backend installed the code just passes through, without a throw.
    if (g_backend != nullptr) g_backend->system().ProgramEnds(exitCode);
    return exitCode;
}

}  // namespace platform
