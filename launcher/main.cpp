// The program's entry point.
#include "launcher/startup.h"
#include "platform/application.h"
#include "platform/backend.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
    platform::InstallSystemBackend(argc, argv);
    Startup startup(platform::CommandLine::FromSystem());
    return platform::RunProgram([&startup](platform::Application& application) { startup.Run(application); });
}
