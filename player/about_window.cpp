/*
 * Turns a click on the window or on either label into one choice: hide this window or end the
 * program.
 */
#include "player/about_window.h"

#include "player/about_window_layout.h"
#include "player/player_window.h"

using namespace platform;

AboutWindow::AboutWindow(Application& application, ProgramWindows& windows)
    : Form(AboutWindowLayout()),
      heading(FindLabel("heading")),
      rights(FindLabel("rights")),
      application_(application),
      windows_(windows) {
    OnClick = [this] { HideOrEnd(); };
    // The labels pass their clicks on to the about window.
    heading->OnClick = [this] { windows_.about->Click(); };
    rights->OnClick = [this] { windows_.about->Click(); };
}

void AboutWindow::HideOrEnd() {
    // The null test comes first, since the player window may be absent and Visible needs an
    // object.
    if (windows_.player != nullptr && windows_.player->Visible()) {
        windows_.about->SetVisible(false);
    } else {
        application_.Terminate();
    }
}
