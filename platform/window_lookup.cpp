/*
 * Passes both calls to the current backend's windowing while that is available; otherwise a search
 * gives 0 and a quit request does nothing.
 */
#include "platform/window_lookup.h"

#include "platform/backend.h"

namespace platform {

WindowId FindWindowByTitle(const std::string& title, WindowId after) {
    Windowing& windowing = CurrentBackend().windowing();
    if (!windowing.Available()) return 0;
    return windowing.FindWindowByTitle(title, after);
}

void SendQuitMessage(WindowId window) {
    Windowing& windowing = CurrentBackend().windowing();
    if (window != 0 && windowing.Available()) windowing.PostQuit(window);
}

}  // namespace platform
