#include "platform/windows/windowing/system_loop_timer.h"

#include <algorithm>

#include "platform/windows/message_window.h"

namespace platform::windows_backend {

namespace {

constexpr wchar_t kTimerClass[] = L"KelvorixSystemLoopTimer";
constexpr UINT_PTR kTimerId = 1;

}  // namespace

SystemLoopTimer::~SystemLoopTimer() {
    if (window_ != nullptr) DestroyWindow(window_);
}

bool SystemLoopTimer::Watch(UINT message) {
    switch (message) {
        case WM_ENTERMENULOOP:
        case WM_ENTERSIZEMOVE: Enter(); return true;
        case WM_EXITMENULOOP:
        case WM_EXITSIZEMOVE: Leave(); return true;
        default: return false;
    }
}

void SystemLoopTimer::Enter() {
    if (++depth_ == 1) Arm(0);
}

void SystemLoopTimer::Leave() {
    if (depth_ == 0) return;
    if (--depth_ == 0) Disarm();
}

// A timer of a message-only window of ours: the system's loops dispatch its
// WM_TIMER as they do a thread timer's, and the window knows its owner.
void SystemLoopTimer::Arm(int ms) {
    if (window_ == nullptr) window_ = CreateMessageWindow(kTimerClass, Procedure, this);
    if (window_ == nullptr) return;
    SetTimer(window_, kTimerId, static_cast<UINT>(std::max<int>(ms, USER_TIMER_MINIMUM)), nullptr);
}

void SystemLoopTimer::Disarm() {
    if (window_ != nullptr) KillTimer(window_, kTimerId);
}

void SystemLoopTimer::Fire() {
    // Outside such a loop the program's own loop runs the timers; inside a
    // run of them (a box that a tick opened) nothing runs twice.
    if (depth_ == 0 || running_ || !runTimers_) {
        if (depth_ == 0) Disarm();
        return;
    }
    running_ = true;
    const TimerStep step = runTimers_();
    running_ = false;
    if (step.ending) {
        Disarm();
        // Ends a menu's loop, and a move or size loop, which ends with the
        // capture of the mouse.
        EndMenu();
        if (const HWND captured = GetCapture()) SendMessageW(captured, WM_CANCELMODE, 0, 0);
        return;
    }
    if (depth_ == 0) return;  // the loop ended during the run
    if (step.nextDueMs < 0) {
        Disarm();
    } else {
        Arm(step.nextDueMs);
    }
}

LRESULT CALLBACK SystemLoopTimer::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (message == WM_TIMER && wParam == kTimerId) {
        if (auto* self = reinterpret_cast<SystemLoopTimer*>(GetWindowLongPtrW(window, GWLP_USERDATA))) self->Fire();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace platform::windows_backend
