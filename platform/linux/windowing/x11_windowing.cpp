// Windowing on X11: the pieces of this folder behind the backend interface,
// and the event loop that translates X events.
#include "platform/linux/windowing/x11_box_windows.h"
#include "platform/linux/windowing/x11_display.h"
#include "platform/linux/windowing/x11_lookup.h"
#include "platform/linux/windowing/x11_paint.h"
#include "platform/linux/windowing/x11_form_windows.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/linux/parts.h"

namespace platform::linux_backend {

namespace {

using namespace x11;

// The steady clock keeps deadlines right when the system time is changed during a wait.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ties the connection, painter, form windows and message boxes together. Calls that need the
// display first pass through Usable, which opens the connection on first use; without a display
// they do nothing or return zero, or an estimate for text. Events come back through WaitEvent,
// which also reports the loss of the display.
class X11Windowing final : public Windowing {
public:
    ~X11Windowing() override { Shutdown(); }

    bool Available() override {
        // The connection is attempted once. A failure is remembered, so later calls do not try
        // again.
        if (!tried_) {
            tried_ = true;
            available_ = connection_.Open();
        }
        // Still true after the connection broke, until DisplayLost was reported.
        return available_;
    }

    void ScreenSize(int& width, int& height) override {
        width = height = 0;
        if (!Usable()) return;
        width = DisplayWidth(connection_.display(), connection_.screen());
        height = DisplayHeight(connection_.display(), connection_.screen());
    }

    WindowId OpenWindow(const WindowSpec& spec) override { return Usable() ? windows_.Create(spec) : 0; }
    void DestroyWindow(WindowId window) override {
        if (Usable()) windows_.Destroy(AsWindow(window));
    }
    void SetTitle(WindowId window, const std::string& title) override {
        if (Usable()) windows_.SetTitle(AsWindow(window), title);
    }
    void SetBounds(WindowId window, int left, int top, int width, int height) override {
        if (Usable()) windows_.SetBounds(AsWindow(window), left, top, width, height);
    }
    void Show(WindowId window, ShowState state) override {
        if (Usable()) windows_.Show(AsWindow(window), state);
    }
    void SetLabels(WindowId window, const std::vector<LabelPaint>& labels) override {
        if (Usable()) windows_.SetLabels(AsWindow(window), labels);
    }
    void MeasureText(const FontSpec& font, const std::string& text, int& width, int& height) override {
        if (Usable()) {
            painter_.Measure(font, text, width, height);
        } else {
            EstimateText(text, width, height);
        }
    }

    WindowId OpenBox(const std::string& caption, const std::string& text, BoxIcon icon) override {
        return Usable() ? boxes_.Open(caption, text, icon) : 0;
    }
    void CloseBox(WindowId box) override {
        if (Usable()) boxes_.Close(AsWindow(box));
    }

    bool WaitEvent(Event& event, int timeoutMs) override;

    WindowId FindWindowByTitle(const std::string& title, WindowId after) override {
        return Usable() ? FindByTitle(connection_, title, AsWindow(after)) : 0;
    }
    void PostQuit(WindowId window) override {
        // The qualifier is needed because inside this class the plain name finds the member, which
        // takes one argument.
        if (Usable()) x11::PostQuit(connection_, AsWindow(window));
    }

private:
    static Window AsWindow(WindowId window) {
        // X resource ids have 29 bits; anything wider is no window of the display.
        return window <= 0xFFFFFFFFu ? static_cast<Window>(window) : 0;
    }

    // Available has to come first, since it is what opens the connection.
    bool Usable() { return Available() && connection_.Usable(); }
    bool Translate(const XEvent& xevent, Event& event);
    void ReportLost(Event& event);
    void Shutdown();

    // The members below hold references to this one, so it is declared first and thereby destroyed
    // last.
    Connection connection_;
    Painter painter_{connection_};
    WindowSet windows_{connection_, painter_};
    BoxSet boxes_{connection_, painter_};
    bool tried_ = false;
    bool available_ = false;
};

// The quit message is recognised before ownership is looked at, so it is reported whichever window
// it names. Other events go to the boxes if they own the window, and otherwise to the form
// windows.
bool X11Windowing::Translate(const XEvent& xevent, Event& event) {
    if (xevent.type == ClientMessage && xevent.xclient.message_type == connection_.atoms().quit &&
        xevent.xclient.format == 32) {
        event = Event{};
        event.kind = EventKind::Quit;
        event.window = xevent.xclient.window;
        return true;
    }
    if (boxes_.Owns(xevent.xany.window)) return boxes_.Handle(xevent, event);
    return windows_.Handle(xevent, event);
}

// Expose is repainted here and not reported.
bool X11Windowing::WaitEvent(Event& event, int timeoutMs) {
    if (!Available()) return false;
    // A negative timeout waits without limit and never reads the deadline. With a timeout of 0,
    // events already pending are still handled before the function returns false.
    const std::int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    bool hungUp = false;
    for (;;) {
        // The queue is drained before polling because Xlib may already have read events into its
        // own memory, where poll cannot see them; waiting first could block with an event at hand.
        // XPending also flushes buffered requests when the queue is empty.
        while (connection_.Usable() && XPending(connection_.display()) > 0) {
            XEvent xevent;
            XNextEvent(connection_.display(), &xevent);
            if (Translate(xevent, event)) return true;
        }
        // A hang-up that reading did not turn into an I/O error: the server is gone.
        if (hungUp) connection_.MarkLost();
        if (connection_.Lost()) {
            ReportLost(event);
            return true;
        }

        int wait = -1;
        if (timeoutMs >= 0) {
            // Recomputed on each pass, so events handled without being reported do not extend the
            // wait: with 100 ms allowed and 30 gone, the next poll gets 70.
            const std::int64_t left = deadline - NowMs();
            if (left <= 0) return false;
            wait = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
        }
        pollfd descriptor{connection_.fd(), POLLIN, 0};
        const int ready = poll(&descriptor, 1, wait);
        // A signal: the caller looks whether the program is to end.
        if (ready < 0 && errno == EINTR) return false;
        if (ready < 0) connection_.MarkLost();
        if (ready > 0 && (descriptor.revents & (POLLERR | POLLNVAL)) != 0) connection_.MarkLost();
        // Only noted here, so that the next pass can still deliver events that arrived before the
        // hang-up.
        if (ready > 0 && (descriptor.revents & POLLHUP) != 0) hungUp = true;
    }
}

// Clearing available_ while tried_ stays set means the loss is reported once and no reconnection
// follows: the next WaitEvent returns false at once.
void X11Windowing::ReportLost(Event& event) {
    Shutdown();
    available_ = false;
    event = Event{};
    event.kind = EventKind::DisplayLost;
}

// The connection closes last because the steps before it may still use it to release windows,
// fonts and colours. This runs again in the destructor after a reported loss, so each step must
// tolerate being repeated.
void X11Windowing::Shutdown() {
    boxes_.CloseAll();
    windows_.DestroyEvery();
    painter_.Release();
    connection_.Close();
}

}  // namespace

std::unique_ptr<Windowing> NewX11Windowing() { return std::make_unique<X11Windowing>(); }

}  // namespace platform::linux_backend
