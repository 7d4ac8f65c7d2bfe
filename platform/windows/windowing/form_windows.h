// The application window and the form windows.
//
// The application window is a top-level window of our own class whose text
// is the application title: other copies find it and post it the quit
// message, and it is the program's taskbar button. It has no extent of its
// own; it is shown (minimized, or restored beside the main form) whenever the
// main form is, and the taskbar's minimize and restore of it hide and show
// the main form. The main form is owned by it and keeps its own caption;
// every other form is a tool window owned by it, so that no form gets a
// button of its own.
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
        bool main = false;  // the form that the application window's button stands for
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
    // Shows the main form in `state` with the application window's button.
    void ShowMain(HWND window, Form& form, ShowState state);
    // The taskbar minimized or restored the application window.
    void ApplicationSized(WPARAM kind);

    EventQueue& events_;
    FontCache& fonts_;
    SystemLoopTimer& systemLoops_;
    std::map<HWND, Form> windows_;
    HWND application_ = nullptr;
    HWND main_ = nullptr;
    bool mainMaximized_ = false;  // how the main form comes back when the button is restored
    // Set while one of our own show calls runs: the changes it makes are no
    // news to the program.
    bool showing_ = false;
    bool moving_ = false;  // inside SetBounds
};

}  // namespace platform::windows_backend
