// The program's entry point.
#include "launcher/startup.h"
#include "platform/application.h"
#include "platform/backend.h"

int main(int argc, char** argv) {
    platform::InstallSystemBackend(argc, argv);
    return platform::RunProgram(Startup);
}
