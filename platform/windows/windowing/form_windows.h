// The application window and the form windows.
//
// The application window is a hidden top-level window of our own class whose
// text is the application title; it is never shown, and other copies find it
// and post it the quit message. The main form is the one window with a
// taskbar button: an unowned popup with the application title, shown
// minimized at start. Every other form is owned by the application window and
// is a tool window, so that it never gets a button of its own.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "platform/windows/win32.h"
#include "platform/windows/windowing/event_queue.h"
#include "platform/windows/windowing/gdi_paint.h"
#include "platform/windows/windowing/system_loop_timer.h"

namespace platform::windows_backend {

// The show request of a program's start (STARTUPINFO's dwFlags and
// wShowWindow, what its first ShowWindow would get): maximized, or minimized
// (with or without activation, which a minimized window started from the
// taskbar never gets); none without STARTF_USESHOWWINDOW and for every other
// command, hiding included, which would leave the program with no window to
// reach.
std::optional<ShowState> ShowRequestOf(DWORD flags, WORD showWindow);

class FormWindows {
public:
    FormWindows(EventQueue& events, FontCache& fonts, SystemLoopTimer& systemLoops)
        : events_(events), fonts_(fonts), systemLoops_(systemLoops) {}
    ~FormWindows();
    FormWindows(const FormWindows&) = delete;
    FormWindows& operator=(const FormWindows&) = delete;

    // Registers the window classes; false when they cannot be had.
    bool Register();

    HWND Create(const WindowSpec& spec);
    void Destroy(HWND window);
    bool Owns(HWND window) const { return windows_.count(window) != 0; }
    HWND ApplicationWindow() const { return application_; }

    void SetTitle(HWND window, const std::string& title);
    void SetBounds(HWND window, int left, int top, int width, int height);
    void Show(HWND window, ShowState state);
    void SetLabels(HWND window, const std::vector<LabelPaint>& labels);

private:
    struct Form {
        bool application = false;
        Rgb background = kButtonFace;
        std::vector<LabelPaint> labels;
        bool minimized = false;  // as last set or reported
    };

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(HWND window, Form& form, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HWND window, const Form& form);
    void Report(EventKind kind, HWND window, LPARAM point);
    void ReportSize(HWND window, Form& form, WPARAM kind);
    void ReportMove(HWND window);

    EventQueue& events_;
    FontCache& fonts_;
    SystemLoopTimer& systemLoops_;
    std::map<HWND, Form> windows_;
    HWND application_ = nullptr;
    // Set while one of our own show calls runs: the changes it makes are no
    // news to the program.
    bool showing_ = false;
    bool moving_ = false;  // inside SetBounds
};

}  // namespace platform::windows_backend
