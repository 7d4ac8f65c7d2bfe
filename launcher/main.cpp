// The program's entry point.
#include <cstdio>
#include <cstring>
#include <utility>

#include "launcher/help_and_version.h"
#include "launcher/startup.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/system_backend.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    // The backend must be in place first: ProgramSettings, WriteStandardOutput and RunProgram all
    // reach the system through it.
    platform::InstallSystemBackend(argc, argv);
    platform::CommandLine commandLine = platform::CommandLine::FromSystem();
    const UsageSystem system{platform::PathDelim(), platform::ProgramSettings()};
    if (const auto text = HelpOrVersionText(commandLine.Count(), commandLine.Arg(1), system)) {
        // Output that cannot be written (a full disk, a closed stream) is a failure.
        if (const int error = platform::WriteStandardOutput(*text); error != 0) {
            // A positive result is an error number that strerror can put into words; a negative
            // one has no such text, so the message ends without a reason.
            std::fprintf(stderr, "kelvorix: the text could not be written to standard output%s%s\n",
                         error > 0 ? ": " : "", error > 0 ? std::strerror(error) : "");
            return 1;
        }
        return platform::EndSystemBackend(0);
    }
    // Startup lives outside the lambda because RunProgram destroys the forms only after the lambda
    // has returned. commandLine is moved from here on.
    Startup startup(std::move(commandLine));
    return platform::EndSystemBackend(
        platform::RunProgram([&startup](platform::Application& application) { startup.Run(application); }));
}
