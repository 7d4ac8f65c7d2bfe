#include "launcher/startup.h"

#include <utility>

#include "guard/process_scan.h"
#include "launcher/keywords.h"
#include "launcher/output_volume.h"
#include "launcher/position_list.h"
#include "platform/convert.h"
#include "platform/files.h"
#include "platform/text.h"
#include "player/about_window.h"
#include "player/player_window.h"

using namespace platform;

namespace {

// A file named by argument 1 beside the executable, "nil" among arguments 1
// to 3, or "exit" lets start-up go on.
bool PassesFileGate(const CommandLine& commandLine, bool nilSeen) {
    if (commandLine.Count() >= 1 && FileExists(ExtractFilePath(commandLine.Arg(0)) + commandLine.Arg(1))) {
        return true;
    }
    if (nilSeen) return true;
    return IsKeyword(commandLine.Arg(1), "exit");
}

}  // namespace

Startup::Startup(CommandLine commandLine) : commandLine_(std::move(commandLine)) {}

void Startup::Run(Application& application) {
    const CommandLine& args = commandLine_;

    // 1. "nil" among arguments 1, 3 and 2.
    const bool nilSeen = IsKeyword(args.Arg(1), "nil") || IsKeyword(args.Arg(3), "nil") || IsKeyword(args.Arg(2), "nil");

    // 2. "save": the position list file, then the terminate request.
    if (IsKeyword(args.Arg(1), "save")) {
        SavePositionList(args);
        application.Terminate();
    }

    // 3. "info": the about window on its own.
    if (IsKeyword(args.Arg(1), "info")) {
        application.Initialize();
        application.CreateForm(windows_.about, application, windows_);
        application.Run();
    }

    // 4. The file gate.
    if (!PassesFileGate(args, nilSeen)) return;

    // 5. The start-up process scan, except in volume-only mode.
    const bool volumeOnly = IsKeyword(args.Arg(1), "nil");
    ProcessScan scan;
    if (!volumeOnly) scan = ScanAtStartup(application, args, slot_);
    const bool hostRunning = volumeOnly || scan.hostRunning;

    // 6.
    if (!hostRunning) return;

    // 7. and 8. The output volumes, wave first.
    if (!IsKeyword(args.Arg(2), "nil") && args.Count() >= 2) SetWaveVolume(StrToInt(args.Arg(2)));
    if (!IsKeyword(args.Arg(3), "nil") && args.Count() >= 3) SetMidiVolume(StrToInt(args.Arg(3)));

    // 9. Playing mode: the windows and the message loop.
    if (volumeOnly) return;
    application.SetTitle(kPlayerTitle);
    ShowWindow(application.Handle(), SW_HIDE);
    application.Initialize();
    // The player's ticks start from the host the scan found.
    application.CreateForm(windows_.player, application, args, windows_, slot_, std::move(scan.hostWatch));
    application.CreateForm(windows_.about, application, windows_);
    application.Run();
}
