#include "platform/linux/windowing/x11_form_windows.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/linux/windowing/x11_icon.h"

namespace platform::linux_backend::x11 {

namespace {

constexpr long kFormEvents =
    ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | PropertyChangeMask;

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr long kMotifHintsDecorations = 1L << 1;

// WM_STATE values (ICCCM 4.1.3.1).
constexpr long kWmStateNormal = NormalState;
constexpr long kWmStateIconic = IconicState;

// _NET_ACTIVE_WINDOW source indication: a request of the application itself.
constexpr long kSourceApplication = 1;

// How long the window manager's news is held back while a request of ours is
// carried out (an animated minimize reads as normal until it ends).
constexpr std::int64_t kAwaitMs = 1000;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

Window WindowSet::Create(const WindowSpec& spec) {
    if (!connection_.Usable()) return 0;
    ::Display* display = connection_.display();
    const Atoms& atoms = connection_.atoms();

    FormWindow form;
    form.application = spec.applicationWindow;
    form.showInTaskbar = spec.showInTaskbar;
    form.background = spec.background;
    form.left = spec.left;
    form.top = spec.top;
    form.width = std::max(1, spec.width);
    form.height = std::max(1, spec.height);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = painter_.Pixel(spec.background);
    attributes.border_pixel = 0;
    attributes.event_mask = form.application ? NoEventMask : kFormEvents;
    const Window window =
        XCreateWindow(display, connection_.root(), form.left, form.top, static_cast<unsigned>(form.width),
                      static_cast<unsigned>(form.height), 0, DefaultDepth(display, connection_.screen()), InputOutput,
                      connection_.visual(), CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    if (window == 0 || !connection_.Usable()) return 0;

    connection_.SetTitle(window, spec.title);
    XClassHint classHint;
    classHint.res_name = const_cast<char*>("kelvorix");
    classHint.res_class = const_cast<char*>("Kelvorix");
    XSetClassHint(display, window, &classHint);
    connection_.SetText(window, XA_WM_CLIENT_MACHINE, XA_STRING, HostName());
    connection_.SetLongs(window, atoms.netWmPid, XA_CARDINAL, {static_cast<long>(getpid())});
    connection_.SetLongs(window, atoms.netWmIcon, XA_CARDINAL, IconProperty());

    if (!form.application) {
        connection_.SetLongs(window, atoms.motifWmHints, atoms.motifWmHints, {kMotifHintsDecorations, 0, 0, 0, 0});
        Atom protocols[] = {atoms.wmDeleteWindow};
        XSetWMProtocols(display, window, protocols, 1);
        connection_.SetLongs(window, atoms.netWmWindowType, XA_ATOM, {static_cast<long>(atoms.netWmWindowTypeNormal)});
        SetFixedBounds(window, form);
        SetTaskbarState(window, form);
        SetInitialState(window, NormalState);
    }
    windows_.emplace(window, std::move(form));
    // Once created, the window can be found by its title from any client.
    connection_.Sync();
    return window;
}

void WindowSet::Release(FormWindow& form) {
    if (form.draw != nullptr && connection_.Usable()) {
        XftDrawDestroy(form.draw);
    } else {
        connection_.Abandon(form.draw);
    }
    form.draw = nullptr;
}

void WindowSet::Destroy(Window window) {
    auto found = windows_.find(window);
    if (found == windows_.end()) return;
    Release(found->second);
    windows_.erase(found);
    if (connection_.Usable()) {
        XDestroyWindow(connection_.display(), window);
        connection_.Sync();
    }
}

void WindowSet::DestroyEvery() {
    while (!windows_.empty()) Destroy(windows_.begin()->first);
}

void WindowSet::SetTitle(Window window, const std::string& title) {
    if (!connection_.Usable() || !Owns(window)) return;
    connection_.SetTitle(window, title);
    connection_.Sync();
}

// A fixed size, and a position that the window manager keeps as given.
void WindowSet::SetFixedBounds(Window window, const FormWindow& form) {
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
    hints.x = form.left;
    hints.y = form.top;
    hints.width = hints.min_width = hints.max_width = form.width;
    hints.height = hints.min_height = hints.max_height = form.height;
    hints.win_gravity = NorthWestGravity;
    XSetWMNormalHints(connection_.display(), window, &hints);
}

// The window manager drops _NET_WM_STATE when a window is withdrawn, so it is
// written again before every mapping.
void WindowSet::SetTaskbarState(Window window, const FormWindow& form) {
    const Atoms& atoms = connection_.atoms();
    if (form.showInTaskbar) {
        XDeleteProperty(connection_.display(), window, atoms.netWmState);
    } else {
        connection_.SetLongs(
            window, atoms.netWmState, XA_ATOM,
            {static_cast<long>(atoms.netWmStateSkipTaskbar), static_cast<long>(atoms.netWmStateSkipPager)});
    }
}

void WindowSet::SetInitialState(Window window, int state) {
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = state;
    XSetWMHints(connection_.display(), window, &hints);
}

void WindowSet::Activate(Window window) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = connection_.atoms().netActiveWindow;
    message.xclient.format = 32;
    message.xclient.data.l[0] = kSourceApplication;
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection_.display(), connection_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
}

void WindowSet::SetBounds(Window window, int left, int top, int width, int height) {
    if (!connection_.Usable()) return;
    auto found = windows_.find(window);
    if (found == windows_.end()) return;
    FormWindow& form = found->second;
    form.left = left;
    form.top = top;
    form.width = std::max(1, width);
    form.height = std::max(1, height);
    if (!form.application) SetFixedBounds(window, form);
    XMoveResizeWindow(connection_.display(), window, form.left, form.top, static_cast<unsigned>(form.width),
                      static_cast<unsigned>(form.height));
    connection_.Flush();
}

void WindowSet::Show(Window window, ShowState state) {
    if (!connection_.Usable()) return;
    auto found = windows_.find(window);
    // The application window is never mapped.
    if (found == windows_.end() || found->second.application) return;
    FormWindow& form = found->second;
    ::Display* display = connection_.display();
    form.requestSerial = NextRequest(display);

    // What the window manager last said is no guide here (its news can be
    // late), so every request is sent; only a withdrawn window is mapped anew.
    switch (state) {
        case ShowState::Hidden:
            if (!form.withdrawn) XWithdrawWindow(display, window, connection_.screen());
            form.withdrawn = true;
            form.state = MapState::Withdrawn;
            connection_.Flush();
            return;
        case ShowState::Maximized: {
            const int width = DisplayWidth(display, connection_.screen());
            const int height = DisplayHeight(display, connection_.screen());
            SetBounds(window, 0, 0, width, height);
            [[fallthrough]];
        }
        case ShowState::Normal:
            if (form.withdrawn) {
                SetTaskbarState(window, form);
                SetInitialState(window, NormalState);
                XMapRaised(display, window);
            } else {
                // Maps an iconic window again, and brings it forward.
                XMapRaised(display, window);
                Activate(window);
            }
            form.state = MapState::Normal;
            break;
        case ShowState::Minimized:
            if (form.withdrawn) {
                SetTaskbarState(window, form);
                SetInitialState(window, IconicState);
                XMapWindow(display, window);
            } else {
                XIconifyWindow(display, window, connection_.screen());
            }
            form.state = MapState::Iconic;
            break;
    }
    form.withdrawn = false;
    form.awaited = form.state;
    form.awaitedUntilMs = NowMs() + kAwaitMs;
    connection_.Flush();
}

void WindowSet::SetLabels(Window window, const std::vector<LabelPaint>& labels) {
    if (!connection_.Usable()) return;
    auto found = windows_.find(window);
    if (found == windows_.end() || found->second.application) return;
    found->second.labels = labels;
    Repaint(window, found->second);
    connection_.Flush();
}

void WindowSet::Repaint(Window window, FormWindow& form) {
    if (form.draw == nullptr) {
        form.draw = XftDrawCreate(connection_.display(), window, connection_.visual(), connection_.colormap());
    }
    painter_.PaintLabels(form.draw, form.background, form.width, form.height, form.labels);
}

// Reports a change between normal and iconic that the window manager or the
// user made. WM_STATE is what the window manager says; without one, a mapped
// window is a normal one.
bool WindowSet::ReportStateChange(Window window, FormWindow& form, Event& event, unsigned long serial) {
    // Withdrawn by us: nothing the window manager still says about it counts.
    if (form.withdrawn) return false;
    // Generated before the server saw our latest show request: out of date.
    if (serial < form.requestSerial) return false;

    MapState actual = form.mapped ? MapState::Normal : MapState::Withdrawn;
    const Atom wmState = connection_.atoms().wmState;
    if (const auto value = connection_.GetLong(window, wmState, wmState)) {
        actual = *value == kWmStateNormal   ? MapState::Normal
                 : *value == kWmStateIconic ? MapState::Iconic
                                            : MapState::Withdrawn;
    }
    if (actual == MapState::Withdrawn) return false;
    if (form.awaited != MapState::Withdrawn) {
        // Until our own request shows, what the window manager says is on the way there.
        if (actual != form.awaited && NowMs() < form.awaitedUntilMs) return false;
        form.awaited = MapState::Withdrawn;
    }
    if (actual == form.state) return false;
    form.state = actual;
    event = Event{};
    event.kind = EventKind::StateChanged;
    event.window = window;
    event.state = actual == MapState::Normal ? ShowState::Normal : ShowState::Minimized;
    return true;
}

// Reports where the window stands on the screen when that is not where we
// put it: the user or the window manager moved it (inside a frame, the
// event's own coordinates are relative to the frame, so the root's are asked).
bool WindowSet::ReportMove(Window window, FormWindow& form, Event& event) {
    const auto position = connection_.PositionOnRoot(window);
    if (!position) return false;
    const auto [x, y] = *position;
    if (x == form.left && y == form.top) return false;
    form.left = x;
    form.top = y;
    event = Event{};
    event.kind = EventKind::Moved;
    event.window = window;
    event.x = x;
    event.y = y;
    return true;
}

bool WindowSet::Handle(const XEvent& xevent, Event& event) {
    const Window window = xevent.xany.window;
    auto found = windows_.find(window);
    if (found == windows_.end() || found->second.application) return false;
    FormWindow& form = found->second;

    switch (xevent.type) {
        case kXExpose:
            if (xevent.xexpose.count == 0) Repaint(window, form);
            return false;
        case kXButtonPress:
        case kXButtonRelease:
            if (xevent.xbutton.button != Button1) return false;
            event = Event{};
            event.kind = xevent.type == kXButtonPress ? EventKind::ButtonPress : EventKind::ButtonRelease;
            event.window = window;
            event.x = xevent.xbutton.x;
            event.y = xevent.xbutton.y;
            return true;
        case MapNotify: form.mapped = true; return ReportStateChange(window, form, event, xevent.xany.serial);
        case UnmapNotify: form.mapped = false; return ReportStateChange(window, form, event, xevent.xany.serial);
        case PropertyNotify:
            if (xevent.xproperty.atom != connection_.atoms().wmState) return false;
            return ReportStateChange(window, form, event, xevent.xany.serial);
        case ConfigureNotify: return ReportMove(window, form, event);
        default: return false;
    }
}

}  // namespace platform::linux_backend::x11
