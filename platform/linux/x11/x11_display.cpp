#include "platform/linux/x11/x11_display.h"

#include <X11/Xlib-xcb.h>
#include <poll.h>
#include <sys/socket.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <chrono>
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
    // not answer is given up. After an I/O error Xlib only frees its
    // structures here; it sends nothing.
    if (Usable() && !Sync()) GiveUp();
    XCloseDisplay(display_);
    display_ = nullptr;
    awaited_.reset();
}

bool Connection::Sync() {
    if (!Usable()) return false;
    // An earlier round trip still unanswered: the server is not answering.
    if (awaited_ && !AwaitAnswer(0)) {
        XFlush(display_);
        return false;
    }
    // Xlib's requests first, then one of XCB's with a reply: the server
    // answers it once it has carried out everything before it.
    XFlush(display_);
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    awaited_ = xcb_get_input_focus(xcb).sequence;
    xcb_flush(xcb);
    return AwaitAnswer(kAnswerLimitMs);
}

bool Connection::AwaitAnswer(int ms) {
    xcb_connection_t* xcb = XGetXCBConnection(display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Reads what the server has sent; true once the answer is in, or the connection broke.
        if (xcb_poll_for_reply(xcb, *awaited_, &reply, &error) != 0) {
            std::free(reply);
            std::free(error);
            awaited_.reset();
            if (xcb_connection_has_error(xcb)) lost_ = true;
            return !lost_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

void Connection::OnIOErrorExit(::Display*, void* self) {
    static_cast<Connection*>(self)->lost_ = true;
}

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
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window, property, 0, 1, False, type, &actualType,
                                          &format, &count, &after, &data);
    std::optional<long> value;
    if (status == Success && actualType == type && format == 32 && count >= 1 && data != nullptr) {
        value = reinterpret_cast<const long*>(data)[0];
    }
    if (data != nullptr) XFree(data);
    return value;
}

void Connection::SetTitle(Window window, const std::string& title) {
    SetText(window, atoms_.wmName, XA_STRING, title);
    SetText(window, atoms_.netWmName, atoms_.utf8String, Latin1ToUtf8(title));
}

}  // namespace platform::linux_backend::x11
