// The program's entry point.
#include <utility>

#include "launcher/help_and_version.h"
#include "launcher/startup.h"
#include "platform/application.h"
#include "platform/backend.h"
#include "platform/command_line.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    platform::InstallSystemBackend(argc, argv);
    platform::CommandLine commandLine = platform::CommandLine::FromSystem();
    const UsageSystem system{platform::PathDelim(), platform::HasSoundSettings()};
    if (const auto text = HelpOrVersionText(commandLine.Count(), commandLine.Arg(1), system)) {
        platform::WriteStandardOutput(*text);
        return 0;
    }
    Startup startup(std::move(commandLine));
    return platform::RunProgram([&startup](platform::Application& application) { startup.Run(application); });
}
