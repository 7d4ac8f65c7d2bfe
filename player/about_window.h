// The about window.
#pragma once

#include "platform/application.h"
#include "platform/forms.h"
#include "player/program_windows.h"

class AboutWindow : public platform::Form {
public:
    AboutWindow(platform::Application& application, ProgramWindows& windows);

    platform::Label* heading;  // "Kelvorix background music"
    platform::Label* rights;   // "(c) 2026 the Kelvorix team"

    // A click on the window or its labels: hides it beside a shown player
    // window; shown alone ("info", or with the player window hidden), ends
    // the program.
    void HideOrEnd();

private:
    platform::Application& application_;
    ProgramWindows& windows_;
};
