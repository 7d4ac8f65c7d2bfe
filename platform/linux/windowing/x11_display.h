// The connection to the X server: opening, the atoms we use, error handling
// and small property helpers.
#pragma once

#include "platform/linux/windowing/x11_xlib.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace platform::linux_backend::x11 {

struct Atoms {
    Atom wmName, netWmName, utf8String, wmClass, wmProtocols, wmDeleteWindow, wmState, wmChangeState, netWmPid,
        netWmState, netWmStateSkipTaskbar, netWmStateSkipPager, netWmWindowType, netWmWindowTypeNormal,
        netWmWindowTypeDialog, netActiveWindow, motifWmHints, quit, netWmIcon;
};

class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Close(); }

    // Connects to $DISPLAY. False when no display can be opened; prints nothing.
    bool Open();
    // Closes the connection (also after it broke). A server that does not
    // answer within kAnswerLimitMs is given up without waiting for it.
    // Once the connection broke nothing is sent: only the socket is shut (see
    // Abandon).
    void Close();

    // Once the connection broke, Xlib may fail on any request it is asked to
    // build, and freeing a drawing, a graphics context, a font or the display
    // itself builds one. What the program held of it is kept instead, reachable, to
    // the end of the process; that is a few kilobytes once per lost display.
    void Abandon(XftDraw* draw);
    void Abandon(GC gc);
    void Abandon(XftFont* font);

    static constexpr int kAnswerLimitMs = 500;

    // Open and not broken: requests may be sent.
    bool Usable() const { return display_ != nullptr && !lost_; }
    // The server went away: set from inside Xlib's I/O error path.
    bool Lost() const { return lost_; }
    // For a connection whose socket hung up without Xlib noticing.
    void MarkLost() { lost_ = true; }

    ::Display* display() const { return display_; }
    int screen() const { return screen_; }
    Window root() const { return root_; }
    Visual* visual() const { return DefaultVisual(display_, screen_); }
    Colormap colormap() const { return DefaultColormap(display_, screen_); }
    int fd() const { return ConnectionNumber(display_); }
    const Atoms& atoms() const { return atoms_; }

    void Flush() {
        if (Usable()) XFlush(display_);
    }
    // Waits until the server has carried out every request sent so far, for
    // at most kAnswerLimitMs: a server that has stopped answering (a stopped
    // or hung display) holds nothing up. While an earlier wait is still
    // unanswered, the requests are only sent. True when the server answered.
    bool Sync();

    // XCB on this connection, with every request Xlib still holds sent first.
    xcb_connection_t* Xcb();
    // The reply to a request sent through Xcb(), for the caller to free(),
    // waited for as Sync waits; null when the server sent an error or did
    // not answer in time (a late answer is then dropped).
    void* AwaitReply(unsigned int sequence);

    // Sets a property of 8-bit items (a text) or of 32-bit items.
    void SetText(Window window, Atom property, Atom type, const std::string& bytes);
    void SetLongs(Window window, Atom property, Atom type, const std::vector<long>& items);
    // The first 32-bit item of a property of the given type.
    std::optional<long> GetLong(Window window, Atom property, Atom type);
    // Where a window's top left corner stands on the root window.
    std::optional<std::pair<int, int>> PositionOnRoot(Window window);

    // The window's title in both WM_NAME (Latin-1) and _NET_WM_NAME (UTF-8).
    void SetTitle(Window window, const std::string& title);

private:
    static void OnIOErrorExit(::Display* display, void* self);
    // Waits up to `ms` for the reply to `sequence`: true once it is in (put
    // in `reply`, or freed without one; null after an error) or the
    // connection broke.
    bool Receive(unsigned int sequence, int ms, void** reply);
    // Ends the connection from our side: Xlib then meets an I/O error at
    // once instead of waiting for the server.
    void GiveUp();

    ::Display* display_ = nullptr;
    int screen_ = 0;
    Window root_ = 0;
    Atoms atoms_{};
    bool lost_ = false;
    std::optional<unsigned int> awaited_;  // the sequence number of an unanswered round trip
};

// The program's single-byte text as UTF-8 (each byte taken as Latin-1).
std::string Latin1ToUtf8(const std::string& text);

}  // namespace platform::linux_backend::x11
