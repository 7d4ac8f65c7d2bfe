/*
 * Shows message boxes on X11, each a top-level window with lines of text, an OK button and perhaps
 * an icon. Open measures the text, has LayOutBox place the parts and maps the window; nothing is
 * drawn until Handle gets its Expose event and calls Paint. Handle fills an Event once per box,
 * when the user dismisses it, but the window and its drawing resources stay until Close or
 * CloseAll. boxes_ maps each window to its state and is how Handle tells its own events from
 * others.
 */
#include "platform/linux/windowing/x11_box_windows.h"

#include <unistd.h>

#include <algorithm>

namespace platform::linux_backend::x11 {

namespace {

// Sizes in pixels. LayOutBox places the parts from these, but PaintIcon draws the "i" with fixed
// offsets that fit an icon of 32, so a new kIconSize needs new offsets there.
constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;
constexpr int kButtonGap = 14;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMinWidth = 160;

constexpr Rgb kFace = kButtonFace;
constexpr Rgb kHighlight = 0xFFFFFF;
constexpr Rgb kShadow = 0xA0A0A0;
constexpr Rgb kFrame = 0x000000;
constexpr Rgb kErrorRed = 0xD42020;
constexpr Rgb kInfoBlue = 0x1F5FBF;

// StructureNotifyMask brings the MapNotify that Handle waits for. Pointer motion is not asked for,
// so a held button stays drawn sunken when the pointer leaves it.
constexpr long kBoxEvents = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;

const FontSpec& BoxFont() {
    static const FontSpec font;
    return font;
}

bool IsDismissKey(KeySym key) { return key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space; }

}  // namespace

// There is at least one line, even for an empty text, and a newline at the end adds an empty one:
// "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else if (c != '\r') {
            lines.back() += c;
        }
    }
    return lines;
}

// Pure arithmetic, with no call to X. One line of text, 200 wide and 15 high, beside an icon gives
// textLeft 56, textTop 20 and a box of 268 by 93, with the button at 96, 58. A screen size of 0 or
// less sets no limit.
BoxLayout LayOutBox(int textWidth, int lineCount, int lineHeight, bool withIcon, int screenWidth, int screenHeight) {
    BoxLayout layout;
    layout.lineHeight = lineHeight;
    const int textHeight = std::max(1, lineCount) * lineHeight;
    const int iconSpace = withIcon ? kIconSize + kIconGap : 0;
    const int contentHeight = std::max(withIcon ? kIconSize : 0, textHeight);

    if (withIcon) layout.icon = {kMargin, kMargin, kIconSize, kIconSize};
    layout.textLeft = kMargin + iconSpace;
    // A short text stands level with the middle of the icon.
    layout.textTop = kMargin + (contentHeight - textHeight) / 2;

    layout.width = std::max({kMinWidth, 2 * kMargin + iconSpace + textWidth, 2 * kMargin + kButtonWidth});
    layout.height = kMargin + contentHeight + kButtonGap + kButtonHeight + kMargin;
    if (screenWidth > 0) layout.width = std::min(layout.width, screenWidth);
    if (screenHeight > 0) layout.height = std::min(layout.height, screenHeight);

    // Placed from the limited size, so the button keeps its distance from the lower edge when the
    // text is taller than the screen; Paint draws it last, over any line that reaches it.
    layout.button = {(layout.width - kButtonWidth) / 2, layout.height - kMargin - kButtonHeight, kButtonWidth,
                     kButtonHeight};
    return layout;
}

Window BoxSet::Open(const std::string& caption, const std::string& text, BoxIcon icon) {
    if (!connection_.Usable()) return 0;
    ::Display* display = connection_.display();
    const Atoms& atoms = connection_.atoms();

    Box box;
    box.lines = SplitLines(text);
    box.icon = icon;
    int textWidth = 0, lineHeight = 0;
    for (const std::string& line : box.lines) {
        int width = 0;
        painter_.Measure(BoxFont(), line, width, lineHeight);
        textWidth = std::max(textWidth, width);
    }
    const int screenWidth = DisplayWidth(display, connection_.screen());
    const int screenHeight = DisplayHeight(display, connection_.screen());
    const bool withIcon = icon == BoxIcon::Error || icon == BoxIcon::Information;
    box.layout =
        LayOutBox(textWidth, static_cast<int>(box.lines.size()), lineHeight, withIcon, screenWidth, screenHeight);
    const int left = std::max(0, (screenWidth - box.layout.width) / 2);
    const int top = std::max(0, (screenHeight - box.layout.height) / 2);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = painter_.Pixel(kFace);
    attributes.border_pixel = 0;
    attributes.event_mask = kBoxEvents;
    const Window window =
        XCreateWindow(display, connection_.root(), left, top, static_cast<unsigned>(box.layout.width),
                      static_cast<unsigned>(box.layout.height), 0, DefaultDepth(display, connection_.screen()),
                      InputOutput, connection_.visual(), CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    if (window == 0 || !connection_.Usable()) return 0;

    connection_.SetTitle(window, caption);
    XClassHint classHint;
    classHint.res_name = const_cast<char*>("kelvorix");
    classHint.res_class = const_cast<char*>("Kelvorix");
    XSetClassHint(display, window, &classHint);
    connection_.SetLongs(window, atoms.netWmPid, XA_CARDINAL, {static_cast<long>(getpid())});
    connection_.SetLongs(window, atoms.netWmWindowType, XA_ATOM, {static_cast<long>(atoms.netWmWindowTypeDialog)});
    // With this protocol the window manager's close button arrives as a ClientMessage in Handle;
    // without it the manager may cut the whole X connection.
    Atom protocols[] = {atoms.wmDeleteWindow};
    XSetWMProtocols(display, window, protocols, 1);

    XSizeHints size{};
    size.flags = USPosition | USSize | PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
    size.x = left;
    size.y = top;
    // Equal least and greatest sizes ask the window manager for a fixed size, which is why the
    // layout is worked out once and Handle has no case for a resize.
    size.width = size.min_width = size.max_width = box.layout.width;
    size.height = size.min_height = size.max_height = box.layout.height;
    // The frame's centre goes where the box's centre was asked to be.
    size.win_gravity = CenterGravity;
    XSetWMNormalHints(display, window, &size);
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(display, window, &hints);

    box.gc = XCreateGC(display, window, 0, nullptr);
    box.draw = XftDrawCreate(display, window, connection_.visual(), connection_.colormap());
    boxes_.emplace(window, std::move(box));
    XMapRaised(display, window);
    connection_.Flush();
    return window;
}

// On a connection that is no longer usable the handles cannot be freed through Xlib, so they go to
// connection_.Abandon instead. Clearing them keeps a second call from freeing them again.
void BoxSet::Release(Box& box) {
    if (connection_.Usable()) {
        if (box.draw != nullptr) XftDrawDestroy(box.draw);
        if (box.gc != nullptr) XFreeGC(connection_.display(), box.gc);
    } else {
        connection_.Abandon(box.draw);
        connection_.Abandon(box.gc);
    }
    box.draw = nullptr;
    box.gc = nullptr;
}

// An unknown window is ignored, so closing twice does nothing. `window` is passed by value:
// CloseAll hands over the key of the very entry erased here, and it is still needed for
// XDestroyWindow.
void BoxSet::Close(Window window) {
    auto found = boxes_.find(window);
    if (found == boxes_.end()) return;
    Release(found->second);
    boxes_.erase(found);
    if (connection_.Usable()) {
        XDestroyWindow(connection_.display(), window);
        connection_.Sync();
    }
}

void BoxSet::CloseAll() {
    while (!boxes_.empty()) Close(boxes_.begin()->first);
}

void BoxSet::PaintIcon(Window window, Box& box) {
    ::Display* display = connection_.display();
    const BoxRect& r = box.layout.icon;
    const auto size = static_cast<unsigned>(r.width);
    if (box.icon == BoxIcon::Error) {
        // A red disc with a white diagonal cross.
        XSetForeground(display, box.gc, painter_.Pixel(kErrorRed));
        XFillArc(display, window, box.gc, r.left, r.top, size, size, 0, 360 * 64);
        XSetForeground(display, box.gc, painter_.Pixel(kHighlight));
        XSetLineAttributes(display, box.gc, 3, LineSolid, CapRound, JoinRound);
        // For an icon of 32 the inset is 9, and the cross runs from 9 to 22 in both directions.
        const int inset = r.width * 3 / 10;
        XDrawLine(display, window, box.gc, r.left + inset, r.top + inset, r.left + r.width - 1 - inset,
                  r.top + r.height - 1 - inset);
        XDrawLine(display, window, box.gc, r.left + r.width - 1 - inset, r.top + inset, r.left + inset,
                  r.top + r.height - 1 - inset);
        // PaintButton draws with the same GC, so the line width goes back to thin here.
        XSetLineAttributes(display, box.gc, 0, LineSolid, CapButt, JoinMiter);
    } else if (box.icon == BoxIcon::Information) {
        // A white disc ringed in blue, with a blue "i": a dot over a stem.
        XSetForeground(display, box.gc, painter_.Pixel(kHighlight));
        XFillArc(display, window, box.gc, r.left, r.top, size, size, 0, 360 * 64);
        XSetForeground(display, box.gc, painter_.Pixel(kInfoBlue));
        XSetLineAttributes(display, box.gc, 2, LineSolid, CapButt, JoinMiter);
        XDrawArc(display, window, box.gc, r.left + 1, r.top + 1, size - 2, size - 2, 0, 360 * 64);
        XSetLineAttributes(display, box.gc, 0, LineSolid, CapButt, JoinMiter);
        const int middle = r.left + r.width / 2;
        XFillArc(display, window, box.gc, middle - 3, r.top + 6, 6, 6, 0, 360 * 64);
        XFillRectangle(display, window, box.gc, middle - 2, r.top + 14, 5, 12);
        XFillRectangle(display, window, box.gc, middle - 5, r.top + 14, 5, 2);
        XFillRectangle(display, window, box.gc, middle - 5, r.top + 24, 11, 2);
    }
}

void BoxSet::PaintButton(Window window, Box& box) {
    ::Display* display = connection_.display();
    const BoxRect& b = box.layout.button;
    // The last pixels inside the button, not the first beyond it. XDrawRectangle likewise covers
    // one pixel more than the width and height it gets, hence the 1 taken off below.
    const int right = b.left + b.width - 1, bottom = b.top + b.height - 1;
    // Handle also calls this without Paint, so the old face and an "OK" drawn one pixel off must
    // be covered first.
    painter_.FillRect(box.draw, kFace, b.left, b.top, b.width, b.height);
    // The default button: a black frame around a raised (or, held down, sunken) face.
    XSetForeground(display, box.gc, painter_.Pixel(kFrame));
    XDrawRectangle(display, window, box.gc, b.left, b.top, static_cast<unsigned>(b.width - 1),
                   static_cast<unsigned>(b.height - 1));
    const Rgb lit = box.buttonDown ? kShadow : kHighlight;
    const Rgb dark = box.buttonDown ? kHighlight : kShadow;
    XSetForeground(display, box.gc, painter_.Pixel(lit));
    XDrawLine(display, window, box.gc, b.left + 1, b.top + 1, right - 1, b.top + 1);
    XDrawLine(display, window, box.gc, b.left + 1, b.top + 1, b.left + 1, bottom - 1);
    XSetForeground(display, box.gc, painter_.Pixel(dark));
    XDrawLine(display, window, box.gc, b.left + 1, bottom - 1, right - 1, bottom - 1);
    XDrawLine(display, window, box.gc, right - 1, b.top + 1, right - 1, bottom - 1);

    int width = 0, height = 0;
    painter_.Measure(BoxFont(), "OK", width, height);
    const int shift = box.buttonDown ? 1 : 0;
    painter_.DrawText(box.draw, BoxFont(), kWindowText, b.left + (b.width - width) / 2 + shift,
                      b.top + (b.height - height) / 2 + shift, "OK");
}

void BoxSet::Paint(Window window, Box& box) {
    painter_.FillRect(box.draw, kFace, 0, 0, box.layout.width, box.layout.height);
    PaintIcon(window, box);
    int top = box.layout.textTop;
    for (const std::string& line : box.lines) {
        painter_.DrawText(box.draw, BoxFont(), kWindowText, box.layout.textLeft, top, line);
        top += box.layout.lineHeight;
    }
    PaintButton(window, box);
}

// Reports a box once: a second key press before the caller has closed the window gives no second
// event. Nothing is destroyed here, so the window stays on the screen until Close.
bool BoxSet::Dismiss(Window window, Box& box, Event& event) {
    if (box.dismissed) return false;
    box.dismissed = true;
    event = Event{};
    event.kind = EventKind::BoxClosed;
    event.window = window;
    return true;
}

// True only when `event` was filled. False covers events of other windows as well as those dealt
// with here, such as a repaint.
bool BoxSet::Handle(const XEvent& xevent, Event& event) {
    const Window window = xevent.xany.window;
    auto found = boxes_.find(window);
    if (found == boxes_.end()) return false;
    Box& box = found->second;
    ::Display* display = connection_.display();

    switch (xevent.type) {
        case kXExpose:
            // X sends one Expose per uncovered area and counts down; the whole box is painted
            // once, at the last.
            if (xevent.xexpose.count != 0) return false;
            Paint(window, box);
            if (box.focusPending) {
                // Exposed means viewable, so the focus can be given now.
                box.focusPending = false;
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
            }
            connection_.Flush();
            return false;
        // Only noted here: X refuses the focus to a window that is not viewable, and a mapped one
        // may not be yet. The first full Expose uses up the flag, so later repaints leave the
        // focus alone.
        case MapNotify: box.focusPending = true; return false;
        case KeyPress: {
            XKeyEvent key = xevent.xkey;
            return IsDismissKey(XLookupKeysym(&key, 0)) && Dismiss(window, box, event);
        }
        case kXButtonPress:
            if (xevent.xbutton.button != Button1) return false;
            if (box.layout.button.Contains(xevent.xbutton.x, xevent.xbutton.y)) {
                box.buttonDown = true;
                PaintButton(window, box);
                connection_.Flush();
            }
            return false;
        case kXButtonRelease: {
            // Counts only after a press on the button. X keeps sending to the window where the
            // press began, so a release outside it arrives too, and raises the button without
            // closing the box.
            if (xevent.xbutton.button != Button1 || !box.buttonDown) return false;
            box.buttonDown = false;
            PaintButton(window, box);
            connection_.Flush();
            return box.layout.button.Contains(xevent.xbutton.x, xevent.xbutton.y) && Dismiss(window, box, event);
        }
        case ClientMessage:
            if (xevent.xclient.message_type == connection_.atoms().wmProtocols && xevent.xclient.format == 32 &&
                static_cast<Atom>(xevent.xclient.data.l[0]) == connection_.atoms().wmDeleteWindow) {
                return Dismiss(window, box, event);
            }
            return false;
        default: return false;
    }
}

}  // namespace platform::linux_backend::x11
