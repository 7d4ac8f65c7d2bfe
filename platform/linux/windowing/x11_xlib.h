// Xlib and Xft, included once for the X11 backend.
//
// Xlib defines macros (ButtonPress, ButtonRelease, Expose, None) that collide
// with the backend interface's own names. Their values are kept here as
// constants and the macros are removed, so this header must come before
// platform/backend.h in every file of this backend.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/Xft/Xft.h>

namespace platform::linux_backend::x11 {

inline constexpr int kXButtonPress = ButtonPress;
inline constexpr int kXButtonRelease = ButtonRelease;
inline constexpr int kXExpose = Expose;
inline constexpr unsigned long kXNone = None;

}  // namespace platform::linux_backend::x11

#undef ButtonPress
#undef ButtonRelease
#undef Expose
#undef None
