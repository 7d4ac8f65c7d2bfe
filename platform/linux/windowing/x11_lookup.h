// Windows of any client on the display: finding one by its title, and
// posting our quit message to one.
#pragma once

#include "platform/linux/windowing/x11_display.h"

#include <string>
#include <vector>

namespace platform::linux_backend::x11 {

// The windows searched for a title: the root's children in stacking order,
// top first, each followed by the windows under it (a window manager's frame
// holds the client it manages a level or two down).
std::vector<Window> TopLevelCandidates(Connection& connection);

// The first candidate whose WM_NAME or _NET_WM_NAME is exactly `title`,
// counting only those after `after` (0: from the first). When `after` is no
// longer there the search starts from the first, `after` itself excluded.
Window FindByTitle(Connection& connection, const std::string& title, Window after);

// Sends our quit ClientMessage to the client that created `window`.
void PostQuit(Connection& connection, Window window);

}  // namespace platform::linux_backend::x11
