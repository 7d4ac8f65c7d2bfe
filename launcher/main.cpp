// The program's entry point.
#include <cstdio>
#include <utility>

#include "launcher/help_and_version.h"
#include "launcher/startup.h"
#include "platform/application.h"
#include "platform/backend.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
    platform::InstallSystemBackend(argc, argv);
    platform::CommandLine commandLine = platform::CommandLine::FromSystem();
    if (const auto text = HelpOrVersionText(commandLine.Count(), commandLine.Arg(1))) {
        std::fputs(text->c_str(), stdout);
        std::fflush(stdout);
        return platform::EndSystemBackend(0);
    }
    Startup startup(std::move(commandLine));
    return platform::EndSystemBackend(
        platform::RunProgram([&startup](platform::Application& application) { startup.Run(application); }));
}
