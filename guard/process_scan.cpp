#include "guard/process_scan.h"

#include "launcher/keywords.h"
#include "platform/application.h"
#include "platform/params.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/window_lookup.h"

using namespace platform;

std::vector<std::string> ProcessNames;
bool HostRunning = false;
HostCatalogue StartupHostCatalogue;

void ScanProcesses() {
    const std::string ownFileName = LowerCase(ExtractFileName(ParamStr(0)));
    ProcessEntry entry;
    ProcessSnapshot snapshot;
    if (!snapshot.Valid()) return;
    if (!snapshot.First(entry)) {
        Application->MessageBox(LastErrorMessage(), "error", MB_OK | MB_ICONERROR);
        snapshot.Close();
        return;
    }
    do {
        CheckProcess(entry.processId, entry.exeFile, ownFileName);
    } while (snapshot.Next(entry));
    snapshot.Close();
    HostRunning = StartupHostCatalogue.ContainsAny(ProcessNames);
}

void CheckProcess(std::uint32_t processId, const std::string& exeName, const std::string& ownFileName) {
    const std::string name = LowerCase(exeName);
    ProcessNames.push_back(name);
    if (name != LowerCase(ParamStr(0)) && name != ownFileName) return;
    if (processId == GetCurrentProcessId()) return;

    // Another copy: find the first window with the player's title that is
    // not one of our own (our own default title may be the same).
    WindowId window = 0;
    do {
        window = FindWindowByTitle(kPlayerTitle, window);
        Application->ProcessMessages();
    } while (window != 0 && Application->OwnsWindow(window));
    if (window != 0) PostQuitMessage(window);
}

void CheckExitKeyword() {
    if (IsKeyword(ParamStr(1), "exit")) Application->Terminate();
}
