#include "guard/process_scan.h"

#include "common/program_words.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/window_lookup.h"

using namespace platform;

namespace {

// Records one process; another copy of the program is asked to quit.
void CheckProcess(Application& application, const CommandLine& commandLine, std::uint32_t processId,
                  const std::string& exeName, const std::string& ownFileName, PlayerSlot& slot, ProcessScan& scan) {
    const std::string name = LowerCase(exeName);
    scan.processNames.push_back(name);
    if (name != LowerCase(commandLine.Arg(0)) && name != ownFileName) return;
    if (processId == OwnProcessId()) return;

    // Another copy: find the first window with the player's title that is
    // not one of our own (our own default title may be the same).
    WindowId window = 0;
    do {
        window = FindWindowByTitle(kPlayerTitle, window);
        application.ProcessMessages();
    } while (window != 0 && application.OwnsWindow(window));
    // A copy that a newer one overtook meanwhile leaves the newer one alone.
    if (window != 0) slot.AskToQuit(window);
}

}  // namespace

ProcessScan ScanProcesses(Application& application, const CommandLine& commandLine, const HostCatalogue& hosts,
                          PlayerSlot& slot) {
    ProcessScan scan;
    const std::string ownFileName = LowerCase(ExtractFileName(commandLine.Arg(0)));
    ProcessEntry entry;
    ProcessSnapshot snapshot;
    if (!snapshot.Valid()) return scan;
    if (!snapshot.First(entry)) {
        application.ShowBox(LastErrorMessage(), "error", BoxIcon::Error);
        snapshot.Close();
        return scan;
    }
    bool hostByKernelName = false;
    do {
        CheckProcess(application, commandLine, entry.processId, entry.exeFile, ownFileName, slot, scan);
        if (!hostByKernelName) hostByKernelName = hosts.ContainsKernelName(entry.kernelName);
        // Kept while the snapshot still holds it, so that the player's first tick need not walk again.
        if (!scan.hostWatch.Kept() && hosts.ContainsProcess(entry)) scan.hostWatch.Keep(entry, hosts);
    } while (snapshot.Next(entry));
    snapshot.Close();
    scan.hostRunning = hosts.ContainsAny(scan.processNames) || hostByKernelName;
    return scan;
}
