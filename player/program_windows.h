// The program's two windows, as start-up creates them through the
// application, which owns and destroys them. Either may be absent: "info"
// shows the about window alone. Each window is handed this object so that
// it can reach the other; the object must outlive the application's forms.
#pragma once

class PlayerWindow;
class AboutWindow;

struct ProgramWindows {
    PlayerWindow* player = nullptr;
    AboutWindow* about = nullptr;
};
