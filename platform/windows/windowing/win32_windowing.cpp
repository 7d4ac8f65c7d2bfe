// Windowing on Win32: the pieces of this folder behind the backend interface,
// and the pump of the thread's message queue.
#include <climits>

#include "platform/windows/parts.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"
#include "platform/windows/windowing/box_windows.h"
#include "platform/windows/windowing/event_queue.h"
#include "platform/windows/windowing/form_windows.h"
#include "platform/windows/windowing/gdi_paint.h"
#include "platform/windows/windowing/system_loop_timer.h"

namespace platform::windows_backend {

namespace {

class Win32Windowing final : public Windowing {
public:
    Win32Windowing() : available_(forms_.Register() && boxes_.Register()) {}

    bool Available() override { return available_; }

    void ScreenSize(int& width, int& height) override {
        width = GetSystemMetrics(SM_CXSCREEN);
        height = GetSystemMetrics(SM_CYSCREEN);
    }

    WindowId OpenWindow(const WindowSpec& spec) override { return available_ ? AsWindowId(forms_.Create(spec)) : 0; }
    void DestroyWindow(WindowId window) override { forms_.Destroy(AsHwnd(window)); }
    void SetTitle(WindowId window, const std::string& title) override { forms_.SetTitle(AsHwnd(window), title); }
    void SetBounds(WindowId window, int left, int top, int width, int height) override {
        forms_.SetBounds(AsHwnd(window), left, top, width, height);
    }
    void Show(WindowId window, ShowState state) override { forms_.Show(AsHwnd(window), state); }
    void SetLabels(WindowId window, const std::vector<LabelPaint>& labels) override {
        forms_.SetLabels(AsHwnd(window), labels);
    }
    void MeasureText(const FontSpec& font, const std::string& text, int& width, int& height) override {
        MeasureLine(fonts_, font, text, width, height);
    }

    WindowId OpenBox(const std::string& caption, const std::string& text, BoxIcon icon) override {
        return available_ ? AsWindowId(boxes_.Open(forms_.ApplicationWindow(), caption, text, icon)) : 0;
    }
    void CloseBox(WindowId box) override { boxes_.Close(AsHwnd(box)); }

    bool WaitEvent(Event& event, int timeoutMs) override;

    // The first top-level window with the title after `after` in the
    // system's order of top-level windows (its Z order).
    WindowId FindWindowByTitle(const std::string& title, WindowId after) override {
        const std::wstring wide = Wide(title);
        if (after == 0) return AsWindowId(FindWindowW(nullptr, wide.c_str()));
        return AsWindowId(FindWindowExW(nullptr, AsHwnd(after), nullptr, wide.c_str()));
    }

    // The quit message goes into the queue of the thread that owns the window.
    void PostQuit(WindowId window) override { PostMessageA(AsHwnd(window), WM_QUIT, 0, 0); }

    void SetSystemLoopTimers(std::function<TimerStep()> runTimers) override {
        systemLoops_.SetRunTimers(std::move(runTimers));
    }

    // The application window is the taskbar button (see form_windows.h).
    bool TaskbarButtonIsTheApplicationWindows() override { return true; }

    // What the program's starter put into its start-up information.
    std::optional<ShowState> StartShowRequest() override {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        GetStartupInfoW(&startup);
        return ShowRequestOf(startup.dwFlags, startup.wShowWindow);
    }

private:
    bool Pump(Event& event);

    EventQueue events_;
    FontCache fonts_;
    SystemLoopTimer systemLoops_;
    FormWindows forms_{events_, fonts_, systemLoops_};
    BoxWindows boxes_{events_, systemLoops_};
    bool available_;
};

// Takes and dispatches waiting messages until one of them makes an event.
// A quit message (posted by another copy, or by anyone) is never dispatched:
// it becomes the Quit event.
bool Win32Windowing::Pump(Event& event) {
    if (events_.Take(event)) return true;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            event = Event{};
            event.kind = EventKind::Quit;
            event.window = AsWindowId(message.hwnd);
            return true;
        }
        if (!boxes_.TakeKey(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (events_.Take(event)) return true;
    }
    return false;
}

bool Win32Windowing::WaitEvent(Event& event, int timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (Pump(event)) return true;
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            if (elapsed >= static_cast<ULONGLONG>(timeoutMs)) return false;
            wait = static_cast<DWORD>(static_cast<ULONGLONG>(timeoutMs) - elapsed);
        }
        // Wakes for anything in the queue, also what an earlier look left there.
        MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace

std::unique_ptr<Windowing> NewWin32Windowing() { return std::make_unique<Win32Windowing>(); }

}  // namespace platform::windows_backend
