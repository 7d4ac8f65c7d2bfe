// The program's timers while a loop of the system's own holds the thread: a
// menu's loop (the taskbar button's system menu held open) or the loop that
// moves or sizes a window with the mouse. Such a loop takes and dispatches
// the thread's messages itself, so the program's own loop, which runs the
// timers, waits until it ends. The loop does dispatch the WM_TIMER of a timer
// of ours, which runs the program's due timers and sets itself for the next
// one; a terminate request made by one of them leaves the loop.
#pragma once

#include <functional>

#include "platform/windows/win32.h"

namespace platform::windows_backend {

class SystemLoopTimer {
public:
    SystemLoopTimer() = default;
    ~SystemLoopTimer();
    SystemLoopTimer(const SystemLoopTimer&) = delete;
    SystemLoopTimer& operator=(const SystemLoopTimer&) = delete;

    void SetRunTimers(std::function<TimerStep()> runTimers) { runTimers_ = std::move(runTimers); }

    // A window of ours was told that such a loop begins (WM_ENTERMENULOOP,
    // WM_ENTERSIZEMOVE) or ends (WM_EXITMENULOOP, WM_EXITSIZEMOVE).
    void Enter();
    void Leave();

    // Whether the message tells of such a loop; it is then taken into account.
    bool Watch(UINT message);

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Fire();
    void Arm(int ms);
    void Disarm();

    std::function<TimerStep()> runTimers_;
    HWND window_ = nullptr;  // message-only, the timer's window
    int depth_ = 0;          // loops of the system's own that run now
    bool running_ = false;   // inside runTimers_
};

}  // namespace platform::windows_backend
