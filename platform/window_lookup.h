// Finding another copy's window by its title, and asking it to quit.
#pragma once

#include <string>

#include "platform/value_types.h"

namespace platform {

// The first top-level window of any process, visible or hidden, whose title
// is `title`, searching from the window after `after` (0: from the start of
// the list). 0 when there is none.
WindowId FindWindowByTitle(const std::string& title, WindowId after = 0);

// Posts the quit message to the window; the copy that owns it ends its
// message loop as after its own terminate request. Returns at once.
void SendQuitMessage(WindowId window);

}  // namespace platform
