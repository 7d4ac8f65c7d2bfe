#include "guard/process_scan.h"

#include "launcher/keywords.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/window_lookup.h"

using namespace platform;

namespace {

// Records one process; another copy of the program is asked to quit.
void CheckProcess(Application& application, const CommandLine& commandLine, std::uint32_t processId,
                  const std::string& exeName, const std::string& ownFileName, ProcessScan& scan) {
    const std::string name = LowerCase(exeName);
    scan.processNames.push_back(name);
    if (name != LowerCase(commandLine.Arg(0)) && name != ownFileName) return;
    if (processId == GetCurrentProcessId()) return;

    // Another copy: find the first window with the player's title that is
    // not one of our own (our own default title may be the same).
    WindowId window = 0;
    do {
        window = FindWindowByTitle(kPlayerTitle, window);
        application.ProcessMessages();
    } while (window != 0 && application.OwnsWindow(window));
    if (window != 0) PostQuitMessage(window);
}

}  // namespace

ProcessScan ScanProcesses(Application& application, const CommandLine& commandLine, const HostCatalogue& hosts) {
    ProcessScan scan;
    const std::string ownFileName = LowerCase(ExtractFileName(commandLine.Arg(0)));
    ProcessEntry entry;
    ProcessSnapshot snapshot;
    if (!snapshot.Valid()) return scan;
    if (!snapshot.First(entry)) {
        application.MessageBox(LastErrorMessage(), "error", MB_OK | MB_ICONERROR);
        snapshot.Close();
        return scan;
    }
    do {
        CheckProcess(application, commandLine, entry.processId, entry.exeFile, ownFileName, scan);
    } while (snapshot.Next(entry));
    snapshot.Close();
    scan.hostRunning = hosts.ContainsAny(scan.processNames);
    return scan;
}

ProcessScan ScanAtStartup(Application& application, const CommandLine& commandLine) {
    HostCatalogue hosts;
    hosts.Build();
    ProcessScan scan = ScanProcesses(application, commandLine, hosts);
    if (IsKeyword(commandLine.Arg(1), "exit")) application.Terminate();
    return scan;
}
