// The application window and the form windows: creation, properties, the
// show states, painting from labels, and the events that concern them.
#pragma once

#include "platform/linux/windowing/x11_paint.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace platform::linux_backend::x11 {

// Where a window stands as far as the window manager is concerned.
enum class MapState { Withdrawn, Normal, Iconic };

class WindowSet {
public:
    WindowSet(Connection& connection, Painter& painter) : connection_(connection), painter_(painter) {}
    WindowSet(const WindowSet&) = delete;
    WindowSet& operator=(const WindowSet&) = delete;

    Window Create(const WindowSpec& spec);
    void Destroy(Window window);
    // Destroys every window (sends nothing once the connection is broken).
    void DestroyEvery();
    bool Owns(Window window) const { return windows_.count(window) != 0; }

    void SetTitle(Window window, const std::string& title);
    void SetBounds(Window window, int left, int top, int width, int height);
    void Show(Window window, ShowState state);
    void SetLabels(Window window, const std::vector<LabelPaint>& labels);

    // Handles an event for one of these windows; true when it is reported.
    bool Handle(const XEvent& xevent, Event& event);

private:
    struct FormWindow {
        bool application = false;
        bool showInTaskbar = true;
        Rgb background = kButtonFace;
        int left = 0, top = 0, width = 1, height = 1;
        std::vector<LabelPaint> labels;
        XftDraw* draw = nullptr;
        bool withdrawn = true;  // never mapped, or hidden by us since
        // The state last asked for, or last reported by the window manager.
        MapState state = MapState::Withdrawn;
        bool mapped = false;  // as the last Map/UnmapNotify told
        // The first request of the latest Show: events older than it are stale.
        unsigned long requestSerial = 0;
        // The state that Show asked for until the window manager confirms it
        // (Withdrawn: nothing awaited), and how long to wait for that.
        MapState awaited = MapState::Withdrawn;
        std::int64_t awaitedUntilMs = 0;
    };

    void SetFixedBounds(Window window, const FormWindow& form);
    void SetTaskbarState(Window window, const FormWindow& form);
    void SetInitialState(Window window, int state);
    void Activate(Window window);
    void Repaint(Window window, FormWindow& form);
    bool ReportStateChange(Window window, FormWindow& form, Event& event, unsigned long serial);
    bool ReportMove(Window window, FormWindow& form, Event& event);
    void Release(FormWindow& form);

    Connection& connection_;
    Painter& painter_;
    std::map<Window, FormWindow> windows_;
};

}  // namespace platform::linux_backend::x11
