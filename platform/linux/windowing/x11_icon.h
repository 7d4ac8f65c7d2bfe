// The program's icon, drawn from a small pixel pattern: a white eighth note
// on a blue rounded square, at 16, 32 and 48 pixels.
#pragma once

#include <vector>

namespace platform::linux_backend::x11 {

// The icon as _NET_WM_ICON holds it: for each size, its width and height,
// then its pixels row by row as 0xAARRGGBB (one long each, as Xlib passes
// 32-bit properties).
const std::vector<long>& IconProperty();

}  // namespace platform::linux_backend::x11
