// Message boxes: modeless windows of our own with a caption, an icon, the
// text and an OK button, so that the program's own loop keeps running (and
// its timers ticking) while one is open. OK, Enter, Escape and the close
// button dismiss a box; the dismissal is reported once as BoxClosed.
#pragma once

#include <map>
#include <string>

#include "platform/windows/win32.h"
#include "platform/windows/windowing/event_queue.h"
#include "platform/windows/windowing/system_loop_timer.h"

namespace platform::windows_backend {

class BoxWindows {
public:
    BoxWindows(EventQueue& events, SystemLoopTimer& systemLoops) : events_(events), systemLoops_(systemLoops) {}
    ~BoxWindows();
    BoxWindows(const BoxWindows&) = delete;
    BoxWindows& operator=(const BoxWindows&) = delete;

    bool Register();

    // A box owned by `owner` (which may be none), shown and activated.
    HWND Open(HWND owner, const std::string& caption, const std::string& text, BoxIcon icon);
    void Close(HWND box);
    bool Owns(HWND window) const { return boxes_.count(window) != 0; }

    // Takes the keys that dismiss a box before they are dispatched; true when
    // the message was one of them.
    bool TakeKey(const MSG& message);

private:
    struct Box {
        std::wstring text;
        HICON icon = nullptr;
        HWND button = nullptr;
        RECT textArea{};
        bool dismissed = false;
    };

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(HWND window, Box& box, UINT message, WPARAM wParam, LPARAM lParam);
    void Dismiss(HWND window, Box& box);
    void Layout(HWND window, Box& box, const std::wstring& caption);
    void Paint(HWND window, const Box& box);

    EventQueue& events_;
    SystemLoopTimer& systemLoops_;
    std::map<HWND, Box> boxes_;
    HFONT font_ = nullptr;
};

}  // namespace platform::windows_backend
