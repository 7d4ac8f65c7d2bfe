// The Win32 headers as the Windows backend uses them: every call that takes or
// gives text is named with its wide ("W") or 8-bit ("A") form, and the names
// without either mean the 8-bit ones.
#pragma once

#undef UNICODE
#undef _UNICODE
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>
#include <mmsystem.h>
#include <tlhelp32.h>

#include <cstdint>

#include "platform/backend.h"

namespace platform::windows_backend {

inline HWND AsHwnd(WindowId window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }
inline WindowId AsWindowId(HWND hwnd) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd)); }

// 0xRRGGBB to the system's 0x00BBGGRR.
inline COLORREF AsColorRef(Rgb rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace platform::windows_backend
