// Message-only windows of ours: they take messages (timers, notifications)
// and no search for top-level windows finds them.
#pragma once

#include "platform/windows/win32.h"

namespace platform::windows_backend {

// A message-only window of the class `className` (registered with
// `procedure` on first use); `owner` reaches the procedure as the creation
// parameter. Null when it cannot be made.
HWND CreateMessageWindow(const wchar_t* className, WNDPROC procedure, void* owner);

}  // namespace platform::windows_backend
