#include "launcher/startup.h"

#include "guard/process_scan.h"
#include "launcher/keywords.h"
#include "launcher/output_volume.h"
#include "launcher/position_list.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/files.h"
#include "platform/params.h"
#include "platform/text.h"
#include "player/unit1.h"
#include "player/unit2.h"

using namespace platform;

namespace {

// A file named by argument 1 beside the executable, "nil" among arguments 1
// to 3, or "exit" lets start-up go on.
bool PassesFileGate(bool nilSeen) {
    if (ParamCount() >= 1 && FileExists(ExtractFilePath(ParamStr(0)) + ParamStr(1))) return true;
    if (nilSeen) return true;
    return IsKeyword(ParamStr(1), "exit");
}

}  // namespace

void Startup() {
    // 1. "nil" among arguments 1, 3 and 2.
    const bool nilSeen =
        IsKeyword(ParamStr(1), "nil") || IsKeyword(ParamStr(3), "nil") || IsKeyword(ParamStr(2), "nil");

    // 2. "save": the position list file, then the terminate request.
    if (IsKeyword(ParamStr(1), "save")) {
        SavePositionList();
        Application->Terminate();
    }

    // 3. "info": the about window on its own.
    if (IsKeyword(ParamStr(1), "info")) {
        Application->Initialize();
        Application->CreateForm(Form2);
        Application->Run();
    }

    // 4. The file gate.
    if (!PassesFileGate(nilSeen)) return;

    // 5. The start-up process scan, except in volume-only mode.
    const bool volumeOnly = IsKeyword(ParamStr(1), "nil");
    if (volumeOnly) {
        HostRunning = true;
    } else {
        ProcessNames.clear();
        StartupHostCatalogue.Build();
        ScanProcesses();
        CheckExitKeyword();
    }

    // 6.
    if (!HostRunning) return;

    // 7. and 8. The output volumes, wave first.
    if (!IsKeyword(ParamStr(2), "nil") && ParamCount() >= 2) SetWaveVolume(StrToInt(ParamStr(2)));
    if (!IsKeyword(ParamStr(3), "nil") && ParamCount() >= 3) SetMidiVolume(StrToInt(ParamStr(3)));

    // 9. Playing mode: the windows and the message loop.
    if (volumeOnly) return;
    Application->SetTitle(kPlayerTitle);
    ShowWindow(Application->Handle(), SW_HIDE);
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->Run();
}
