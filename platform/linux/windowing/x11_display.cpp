#include "platform/linux/windowing/x11_display.h"

#include <X11/Xlib-xcb.h>
#include <poll.h>
#include <sys/socket.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace platform::linux_backend::x11 {

namespace {

// Requests about windows of other clients race with their end (a window can
// vanish between listing and reading it): every protocol error is ignored
// and the failing call simply reports failure.
int IgnoreProtocolError(::Display*, XErrorEvent*) { return 0; }

// Called first when the connection breaks. Xlib's default prints a line
// here; the broken display is reported through WaitEvent instead.
int QuietIOError(::Display*) { return 0; }

void InstallErrorHandlers() {
    XSetErrorHandler(IgnoreProtocolError);
    XSetIOErrorHandler(QuietIOError);
}

// What broken connections left behind (see Connection::Abandon). Never
// freed, so that it stays reachable to the end of the process.
struct Abandoned {
    std::vector<::Display*> displays;
    std::vector<XftDraw*> draws;
    std::vector<GC> gcs;
    std::vector<XftFont*> fonts;
};
Abandoned& AbandonedObjects() {
    static Abandoned* const kept = new Abandoned;
    return *kept;
}

}  // namespace

std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

bool Connection::Open() {
    if (display_ != nullptr) return !lost_;
    lost_ = false;
    InstallErrorHandlers();
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    // Without this Xlib ends the process when the server goes away.
    XSetIOErrorExitHandler(display_, &Connection::OnIOErrorExit, this);
    // Xrender must know this display before Xft does. XCloseDisplay runs the
    // close hooks newest first; were Xrender's newer, it would forget the
    // display first and Xft's hook, freeing its fonts, would make it remember
    // the display again, now beyond its close. The next connection opened at
    // the same address would then inherit that stale state.
    int renderEvents = 0, renderErrors = 0;
    XRenderQueryExtension(display_, &renderEvents, &renderErrors);
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);

    const char* names[] = {"WM_NAME",
                           "_NET_WM_NAME",
                           "UTF8_STRING",
                           "WM_CLASS",
                           "WM_PROTOCOLS",
                           "WM_DELETE_WINDOW",
                           "WM_STATE",
                           "WM_CHANGE_STATE",
                           "_NET_WM_PID",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_SKIP_TASKBAR",
                           "_NET_WM_STATE_SKIP_PAGER",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_WM_WINDOW_TYPE_DIALOG",
                           "_NET_ACTIVE_WINDOW",
                           "_MOTIF_WM_HINTS",
                           "KELVORIX_QUIT",
                           "_NET_WM_ICON"};
    constexpr int kCount = static_cast<int>(std::size(names));
    static_assert(sizeof(Atoms) == kCount * sizeof(Atom));
    Atom values[kCount] = {};
    if (XInternAtoms(display_, const_cast<char**>(names), kCount, False, values) == 0 || lost_) {
        Close();
        lost_ = false;
        return false;
    }
    std::memcpy(&atoms_, values, sizeof atoms_);
    return true;
}

void Connection::Close() {
    if (display_ == nullptr) return;
    // Closing waits for the server to carry out what was sent; one that does
    // not answer is given up.
    if (Usable() && !Sync()) GiveUp();
    if (lost_) {
        // XCloseDisplay would free the default graphics contexts and run the
        // extensions' close hooks, all of them requests.
        ::shutdown(fd(), SHUT_RDWR);
        AbandonedObjects().displays.push_back(display_);
    } else {
        XCloseDisplay(display_);
    }
    display_ = nullptr;
    awaited_.reset();
}

void Connection::Abandon(XftDraw* draw) {
    if (draw != nullptr) AbandonedObjects().draws.push_back(draw);
}

void Connection::Abandon(GC gc) {
    if (gc != nullptr) AbandonedObjects().gcs.push_back(gc);
}

void Connection::Abandon(XftFont* font) {
    if (font == nullptr) return;
    // Its pattern is fontconfig's alone, kept by offsets that a leak check
    // cannot follow: freed here, since nothing reads it once the display is
    // given up.
    if (font->pattern != nullptr) FcPatternDestroy(font->pattern);
    font->pattern = nullptr;
    AbandonedObjects().fonts.push_back(font);
}

bool Connection::Sync() {
    if (!Usable()) return false;
    // A request with a reply: the server answers it once it has carried out
    // everything sent before it.
    void* reply = AwaitReply(xcb_get_input_focus(Xcb()).sequence);
    std::free(reply);
    return reply != nullptr;
}

xcb_connection_t* Connection::Xcb() {
    XFlush(display_);
    return XGetXCBConnection(display_);
}

void* Connection::AwaitReply(unsigned int sequence) {
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    xcb_flush(xcb);
    // An earlier round trip still unanswered: the server is not answering.
    const bool stalled = awaited_ && !Receive(*awaited_, 0, nullptr);
    if (stalled || !Usable()) {
        xcb_discard_reply(xcb, sequence);
        return nullptr;
    }
    void* reply = nullptr;
    if (!Receive(sequence, kAnswerLimitMs, &reply)) awaited_ = sequence;
    return reply;
}

bool Connection::Receive(unsigned int sequence, int ms, void** reply) {
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        void* got = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Reads what the server has sent; true once the answer is in, or the connection broke.
        if (xcb_poll_for_reply(xcb, sequence, &got, &error) != 0) {
            if (reply != nullptr) {
                *reply = got;
            } else {
                std::free(got);
            }
            std::free(error);
            if (awaited_ == sequence) awaited_.reset();
            if (xcb_connection_has_error(xcb)) lost_ = true;
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd descriptor{fd(), POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            lost_ = true;
            return false;
        }
    }
}

void Connection::GiveUp() {
    ::shutdown(fd(), SHUT_RDWR);
    lost_ = true;
}

void Connection::OnIOErrorExit(::Display*, void* self) { static_cast<Connection*>(self)->lost_ = true; }

void Connection::SetText(Window window, Atom property, Atom type, const std::string& bytes) {
    if (!Usable()) return;
    XChangeProperty(display_, window, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

void Connection::SetLongs(Window window, Atom property, Atom type, const std::vector<long>& items) {
    if (!Usable()) return;
    XChangeProperty(display_, window, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
}

std::optional<long> Connection::GetLong(Window window, Atom property, Atom type) {
    if (!Usable()) return std::nullopt;
    const auto cookie = xcb_get_property(Xcb(), 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(property),
                                         static_cast<xcb_atom_t>(type), 0, 1);
    auto* reply = static_cast<xcb_get_property_reply_t*>(AwaitReply(cookie.sequence));
    std::optional<long> value;
    if (reply != nullptr && reply->type == type && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = static_cast<long>(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply)));
    }
    std::free(reply);
    return value;
}

std::optional<std::pair<int, int>> Connection::PositionOnRoot(Window window) {
    if (!Usable()) return std::nullopt;
    const auto cookie =
        xcb_translate_coordinates(Xcb(), static_cast<xcb_window_t>(window), static_cast<xcb_window_t>(root_), 0, 0);
    auto* reply = static_cast<xcb_translate_coordinates_reply_t*>(AwaitReply(cookie.sequence));
    std::optional<std::pair<int, int>> position;
    if (reply != nullptr && reply->same_screen) position = std::pair<int, int>{reply->dst_x, reply->dst_y};
    std::free(reply);
    return position;
}

void Connection::SetTitle(Window window, const std::string& title) {
    SetText(window, atoms_.wmName, XA_STRING, title);
    SetText(window, atoms_.netWmName, atoms_.utf8String, Latin1ToUtf8(title));
}

}  // namespace platform::linux_backend::x11
