#include "launcher/startup.h"

#include <string>
#include <utility>
#include <vector>

#include "guard/process_scan.h"
#include "common/program_words.h"
#include "launcher/startup_scan.h"
#include "launcher/output_volume.h"
#include "launcher/position_list.h"
#include "platform/convert.h"
#include "platform/files.h"
#include "platform/text.h"
#include "player/about_window.h"
#include "player/player_window.h"

using namespace platform;

namespace {

// A file named by argument 1 beside the executable (or where else the
// system looks for it), "nil" among arguments 1 to 3, or "exit" lets
// start-up go on. A missing file is named on standard error.
bool PassesFileGate(const CommandLine& commandLine, bool nilSeen) {
    std::vector<std::string> tried;
    if (commandLine.Count() >= 1 &&
        !FindNamedFile(ExtractFilePath(commandLine.Arg(0)), commandLine.Arg(1), tried).empty()) {
        return true;
    }
    if (nilSeen) return true;
    if (IsKeyword(commandLine.Arg(1), "exit")) return true;
    // "save" and "info" have done their work by now and name no file.
    const bool keyword = IsKeyword(commandLine.Arg(1), "save") || IsKeyword(commandLine.Arg(1), "info");
    if (commandLine.Count() >= 1 && !keyword && !tried.empty()) {
        std::string line = "kelvorix: the MIDI file " + tried.front() + " does not exist";
        for (std::size_t i = 1; i < tried.size(); ++i) line += ", nor " + tried[i];
        WriteErrorLine(line);
    }
    return false;
}

}  // namespace

Startup::Startup(CommandLine commandLine) : commandLine_(std::move(commandLine)) {}

const std::shared_ptr<const HostCatalogue>& Startup::Hosts() {
    if (!hosts_) hosts_ = std::make_shared<const HostCatalogue>(HostCatalogue::Built());
    return hosts_;
}

void Startup::GuardHost(Application& application) {
    Hosts();
    hostGuard_ = std::make_unique<Timer>(TimerDescription{"HostGuard", kHostGuardMs, false});
    hostGuard_->OnTimer = [this, &application] {
        if (hostWatch_.Check(*hosts_) == HostCheck::Gone) {
            hostGuard_->SetEnabled(false);
            application.Terminate();
        }
    };
    hostGuard_->SetEnabled(true);
}

void Startup::Run(Application& application) {
    const CommandLine& args = commandLine_;

    // 1. "nil" among arguments 1, 3 and 2.
    const bool nilSeen =
        IsKeyword(args.Arg(1), "nil") || IsKeyword(args.Arg(3), "nil") || IsKeyword(args.Arg(2), "nil");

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
    if (!volumeOnly)
        scan = ScanAtStartup(application, args, slot_, [this]() -> const HostCatalogue& { return *Hosts(); });
    const bool hostRunning = volumeOnly || scan.hostRunning;

    // 6. Without a host this copy plays nothing: the copies it replaced end now.
    const bool exitMode = IsKeyword(args.Arg(1), "exit");
    if (!hostRunning) {
        slot_.EndWithoutPlaying();
        // Said only where a file was to be played: "save" went on here for a
        // "nil" among its arguments, and "exit" needs no host.
        const bool keyword = exitMode || IsKeyword(args.Arg(1), "save") || IsKeyword(args.Arg(1), "info");
        if (!keyword && !scan.newerCopyClaimed) {
            WriteErrorLine("kelvorix: no program of the folder " + ExtractFilePath(GetCurrentDir()) +
                           " runs; nothing is played");
        }
        return;
    }

    if (!volumeOnly) GuardHost(application);

    // 7. and 8. The output volumes, wave first. A malformed number ends this
    // copy, but only after it has taken over: the copies it replaced end all
    // the same, as they would have before its volumes were set.
    try {
        if (!IsKeyword(args.Arg(2), "nil") && args.Count() >= 2)
            SetWaveVolume(
                StrToInt(args.Arg(2)), [this] { return Hosts(); }, !volumeOnly && !exitMode);
        if (!IsKeyword(args.Arg(3), "nil") && args.Count() >= 3) SetMidiVolume(StrToInt(args.Arg(3)));
    } catch (...) {
        slot_.TakeOver();
        throw;
    }

    // 9. Playing mode: the windows and the message loop. "exit" names no
    // file to play: its copy ends here.
    if (volumeOnly || exitMode) return;
    // The player's own tick looks at the host from here on.
    if (hostGuard_) hostGuard_->SetEnabled(false);
    application.SetTitle(kPlayerTitle);
    HideWindow(application.Handle());
    application.Initialize();
    // The player's ticks start from the host the scan found.
    application.CreateForm(windows_.player, application, args, windows_, slot_, std::move(scan.hostWatch), Hosts());
    application.CreateForm(windows_.about, application, windows_);
    application.Run();
}
