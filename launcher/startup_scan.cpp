/*
 * Settles the player slot before anything else, under the program's own lower-case file name, and
 * lets the outcome decide whether the process list is walked.
 */
#include "launcher/startup_scan.h"

#include <string>

#include "common/program_words.h"
#include "guard/host_catalogue.h"
#include "platform/text.h"

using namespace platform;

ProcessScan ScanAtStartup(Application& application, const CommandLine& commandLine, PlayerSlot& slot,
                          const std::function<const HostCatalogue&()>& hosts) {
    const std::string ownFileName = LowerCase(ExtractFileName(commandLine.Arg(0)));
    if (IsKeyword(commandLine.Arg(1), "exit")) {
        slot.ClaimForNobody(ownFileName);
    } else if (!slot.Claim(ownFileName)) {
        ProcessScan lost;
        lost.newerCopyClaimed = true;
        return lost;
    }
    ProcessScan scan = ScanProcesses(application, commandLine, hosts(), slot);
    // Requested after the walk, since a quit already pending would close the scan's error box at
    // once.
    if (IsKeyword(commandLine.Arg(1), "exit")) application.Terminate();
    return scan;
}
