// The two calls of the backend that the program's entry point makes: it
// installs the backend of the system the program was built for
// (platform/linux/ or platform/windows/) and tells it how the program ends,
// so that the entry point needs nothing else of the seam.
#pragma once

namespace platform {

// Installs the backend of the system this program was built for, given the
// arguments of the entry point.
void InstallSystemBackend(int argc, char** argv);
// Tells the installed backend that the program ends with `exitCode`, which
// it returns.
int EndSystemBackend(int exitCode);

}  // namespace platform
