/*
 * Plays one file for as long as a process from the host catalogue runs. FormCreate builds the
 * catalogue, opens the file and reads the range into globals; Timer1Timer then reads both on its
 * ticks, looks for a host, and restarts the range or ends the program.
 */
#include "player/unit1.h"

#include "platform/application.h"
#include "platform/convert.h"
#include "platform/params.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "player/unit1_form.h"
#include "player/unit2.h"

using namespace platform;

TForm1* Form1 = nullptr;
TPlayRange PlayRange;
HostCatalogue PlayerHostCatalogue;

namespace {
// Two's complement: the most negative value stays as it is.
std::int32_t Abs32(std::int32_t value) {
    return value < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value)) : value;
}
}  // namespace

TForm1::TForm1()
    : TForm(Form1Description()),
      midi(FindMediaPlayer("midi")),
      Label1(FindLabel("Label1")),
      Label2(FindLabel("Label2")),
      Label3(FindLabel("Label3")),
      Timer1(FindTimer("Timer1")),
      Label4(FindLabel("Label4")) {
    OnCreate = [this](TObject* sender) { FormCreate(sender); };
    OnClick = [this](TObject* sender) { FormClick(sender); };
    Timer1->OnTimer = [this](TObject* sender) { Timer1Timer(sender); };
    Label1->OnClick = [this](TObject* sender) { Label1Click(sender); };
    Label2->OnClick = [this](TObject* sender) { Label2Click(sender); };
    Label3->OnClick = [this](TObject* sender) { Label3Click(sender); };
    Label4->OnClick = [this](TObject* sender) { Label4Click(sender); };
}

void TForm1::FormCreate(TObject*) {
    PlayerHostCatalogue.Build();
    if (!midi->FileName().empty()) return;
    SetHeight(40);
    SetCaption("audio");
    midi->SetFileName(ExtractFilePath(ParamStr(0)) + ParamStr(1));
    midi->Open();
    // Needs the open device for the track's length, and has to run before Seek, which uses the
    // start it reads.
    ReadPlayRange();
    midi->Seek(PlayRange.StartPos);
    midi->Play();
}

void TForm1::ReadPlayRange() {
    const std::int32_t length = midi->TrackLength(1);
    PlayRange.StartPos = 0;
    PlayRange.EndPos = length;
    PlayRange.PlayOnce = false;

    if (ParamCount() > 3) {
        PlayRange.StartPos = StrToInt(ParamStr(4));
        if (ParamCount() > 4) {
            const std::string end = ParamStr(5);
            if (end[0] == '!') {
                PlayRange.EndPos = StrToInt(end.substr(1));
                PlayRange.PlayOnce = true;
            } else {
                PlayRange.EndPos = StrToInt(end);
            }
        }
    }

    PlayRange.EndPos = Abs32(PlayRange.EndPos);
    PlayRange.StartPos = Abs32(PlayRange.StartPos);
    // For a length of 5000 and a start of 1000, an end of 4000 is kept, while 900 or 6000 becomes
    // 5000.
    if (!(PlayRange.EndPos > PlayRange.StartPos && length >= PlayRange.EndPos)) PlayRange.EndPos = length;
}

void TForm1::Timer1Timer(TObject*) {
    bool hostGone = true;
    ProcessEntry entry;
    {
        // The inner block ends the snapshot's life before the playback calls below.
        ProcessSnapshot snapshot;
        // Without a process list nothing is known about the host, so the tick ends without
        // terminating anything; the range check waits too.
        if (!snapshot.Valid()) return;
        if (!snapshot.First(entry)) return;
        // First has already filled the entry, so it is tested before Next moves on; the walk stops
        // at the first match.
        hostGone = !PlayerHostCatalogue.Contains(entry.exeFile);
        while (hostGone && snapshot.Next(entry)) hostGone = !PlayerHostCatalogue.Contains(entry.exeFile);
    }

    // Without an open device the position means nothing: only the host counts.
    if (midi->IsOpen()) {
        if (midi->Position() >= PlayRange.EndPos) {
            if (PlayRange.PlayOnce) {
                // The end of a single play takes the same way out as a missing host.
                hostGone = true;
            } else {
                midi->Seek(PlayRange.StartPos);
                midi->Play();
            }
        }
    }

    if (hostGone) Application->Terminate();
}

void TForm1::FormClick(TObject*) {
    SetWindowState(TWindowState::wsMinimized);
    if (Form2 != nullptr) Form2->SetVisible(false);
}

// Passed on to the form, so that a click on these labels minimizes it through FormClick.
void TForm1::Label1Click(TObject*) { Click(); }
void TForm1::Label2Click(TObject*) { Click(); }
void TForm1::Label3Click(TObject*) { Click(); }
