// The player window and its playback loop.
#pragma once

#include <cstdint>

#include "guard/host_catalogue.h"
#include "platform/forms.h"
#include "platform/media_player.h"

struct TPlayRange {
    std::int32_t StartPos = 0;  // where each play of the range begins
    std::int32_t EndPos = 0;    // at or past it the range restarts, or the program ends
    bool PlayOnce = false;
};

// Written only by ReadPlayRange.
extern TPlayRange PlayRange;
// The player's own host catalogue, built by FormCreate, asked on every tick.
extern HostCatalogue PlayerHostCatalogue;

class TForm1 : public platform::TForm {
public:
    TForm1();

    platform::TMediaPlayer* midi;
    platform::TLabel* Label1;
    platform::TLabel* Label2;
    platform::TLabel* Label3;
    platform::TTimer* Timer1;
    platform::TLabel* Label4;

    void FormCreate(platform::TObject* Sender);
    void Timer1Timer(platform::TObject* Sender);
    void FormClick(platform::TObject* Sender);
    void Label2Click(platform::TObject* Sender);
    void Label1Click(platform::TObject* Sender);
    void Label3Click(platform::TObject* Sender);
    void Label4Click(platform::TObject* Sender);

private:
    void ReadPlayRange();
};

extern TForm1* Form1;
