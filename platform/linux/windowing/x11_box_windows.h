// Message boxes: a small dialog with a caption, an icon, lines of text and
// an OK button, dismissed by OK, Return, Escape, space or the close button.
#pragma once

#include "platform/linux/windowing/x11_paint.h"

#include <map>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace platform::linux_backend::x11 {

struct BoxRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool Contains(int x, int y) const { return x >= left && y >= top && x < left + width && y < top + height; }
};

// Where everything goes in a box, in box coordinates.
struct BoxLayout {
    int width = 0, height = 0;
    BoxRect icon;  // empty without an icon
    int textLeft = 0, textTop = 0, lineHeight = 0;
    BoxRect button;
};

// Lays a box out around its text; a screen size above 0 bounds the box.
BoxLayout LayOutBox(int textWidth, int lineCount, int lineHeight, bool withIcon, int screenWidth, int screenHeight);

// The lines of a box's text: split on '\n', carriage returns dropped.
std::vector<std::string> SplitLines(const std::string& text);

class BoxSet {
public:
    BoxSet(Connection& connection, Painter& painter) : connection_(connection), painter_(painter) {}
    BoxSet(const BoxSet&) = delete;
    BoxSet& operator=(const BoxSet&) = delete;

    Window Open(const std::string& caption, const std::string& text, BoxIcon icon);
    void Close(Window box);
    void CloseAll();
    bool Owns(Window window) const { return boxes_.count(window) != 0; }

    // Handles an event for a box; true when it reports the box's dismissal
    // (once per box).
    bool Handle(const XEvent& xevent, Event& event);

private:
    struct Box {
        std::vector<std::string> lines;
        BoxIcon icon = BoxIcon::Error;
        BoxLayout layout;
        XftDraw* draw = nullptr;
        GC gc = nullptr;
        bool buttonDown = false;   // the left button was pressed on OK
        bool focusPending = true;  // take the keyboard focus at the next exposure
        bool dismissed = false;
    };

    void Paint(Window window, Box& box);
    void PaintIcon(Window window, Box& box);
    void PaintButton(Window window, Box& box);
    bool Dismiss(Window window, Box& box, Event& event);
    void Release(Box& box);

    Connection& connection_;
    Painter& painter_;
    std::map<Window, Box> boxes_;
};

}  // namespace platform::linux_backend::x11
