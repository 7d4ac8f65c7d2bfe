/*
 * Shows message boxes as modeless top-level windows and turns their dismissal into queued events.
 * Register comes before Open, which creates the window, enters it in the map, lays it out and only
 * then shows it. Window messages find their box through the object pointer kept in the window and
 * the map entry; without an entry they get the default handling. OK, the close button and the keys
 * caught by TakeKey all end in Dismiss, which queues BoxClosed but leaves the window standing
 * until Close or the destructor destroys it.
 */
#include "platform/windows/windowing/box_windows.h"

#include <algorithm>
#include <cstddef>

#include "platform/windows/wide_text.h"

namespace platform::windows_backend {

namespace {

constexpr wchar_t kBoxClass[] = L"KelvorixBox";
// Without WS_VISIBLE a new box stays hidden until Open has laid it out; WS_CLIPCHILDREN keeps its
// painting off the button.
constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kBoxExStyle = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST;
// Lines break between words, and inside a word too long for a line.
constexpr UINT kTextFormat = DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX;
constexpr int kMargin = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

// If both calls fail, everything but cbSize stays zero, and the fonts made from the record are
// default ones.
NONCLIENTMETRICSW Metrics() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // Older systems know the record without its last field.
        metrics.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    }
    return metrics;
}

// The extent of `text` in `font`, broken into lines no wider than `maxWidth`.
SIZE TextExtent(HFONT font, const std::wstring& text, int maxWidth) {
    SIZE size{0, 0};
    const HDC dc = GetDC(nullptr);
    if (dc == nullptr) return size;
    const HGDIOBJ previous = SelectObject(dc, font);
    RECT area{0, 0, maxWidth, 0};
    // DT_CALCRECT draws nothing: it moves the bottom to fit the lines and the right edge to the
    // widest line, so a short text yields less than maxWidth.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, kTextFormat | DT_CALCRECT);
    size.cx = area.right - area.left;
    size.cy = area.bottom - area.top;
    // The font must leave the DC before the caller may delete it, as Layout does with its caption
    // font.
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    return size;
}

// These are shared system icons, so a box never destroys its icon.
HICON IconOf(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Error: return LoadIcon(nullptr, IDI_ERROR);
        case BoxIcon::Information: return LoadIcon(nullptr, IDI_INFORMATION);
        case BoxIcon::None: break;
    }
    return nullptr;
}

}  // namespace

BoxWindows::~BoxWindows() {
    while (!boxes_.empty()) Close(boxes_.begin()->first);
    // Only after the boxes are gone, because their buttons still use the font.
    if (font_ != nullptr) DeleteObject(font_);
}

bool BoxWindows::Register() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = kBoxClass;
    // A class that is already registered counts as success, so Register may run again; the font is
    // then kept, not made twice.
    if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    if (font_ == nullptr) {
        NONCLIENTMETRICSW metrics = Metrics();
        font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    return true;
}

HWND BoxWindows::Open(HWND owner, const std::string& caption, const std::string& text, BoxIcon icon) {
    const std::wstring wideCaption = Wide(caption);
    // Messages sent during this call find no map entry yet and get the default handling. The size
    // of 100 by 100 is provisional: Layout replaces it.
    const HWND window = CreateWindowExW(kBoxExStyle, kBoxClass, wideCaption.c_str(), kBoxStyle, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 100, 100, owner, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) return nullptr;
    Box& box = boxes_[window];
    box.text = Wide(text);
    box.icon = IconOf(icon);
    // The child's identifier is IDOK, which is how a click comes back to Handle in WM_COMMAND.
    box.button = CreateWindowExW(
        0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, kButtonWidth, kButtonHeight,
        window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), GetModuleHandleW(nullptr), nullptr);
    if (box.button != nullptr && font_ != nullptr) {
        SendMessageW(box.button, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    Layout(window, box, wideCaption);
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    if (box.button != nullptr) SetFocus(box.button);
    return window;
}

void BoxWindows::Close(HWND box) {
    auto found = boxes_.find(box);
    if (found == boxes_.end()) return;
    // The entry goes first, so that messages sent during the destruction no longer reach a Box.
    // Closing this way queues no event, and an unknown handle is ignored.
    boxes_.erase(found);
    DestroyWindow(box);  // and its button
}

bool BoxWindows::TakeKey(const MSG& message) {
    if (message.message != WM_KEYDOWN || (message.wParam != VK_RETURN && message.wParam != VK_ESCAPE)) return false;
    // The key is usually addressed to the focused button, so the box is looked up by its root.
    // GA_ROOT follows parents, not owners: an owned box is its own root.
    const HWND root = GetAncestor(message.hwnd, GA_ROOT);
    auto found = boxes_.find(root);
    if (found == boxes_.end()) return false;
    Dismiss(root, found->second);
    return true;
}

void BoxWindows::Dismiss(HWND window, Box& box) {
    // The box stays open until Close is called, so a second Enter or click can still arrive; it
    // must not queue another BoxClosed.
    if (box.dismissed) return;
    box.dismissed = true;
    Event event;
    event.kind = EventKind::BoxClosed;
    event.window = AsWindowId(window);
    events_.Push(event);
}

// Icon and text side by side, the button centred below them, the whole box
// centred in the work area.
void BoxWindows::Layout(HWND window, Box& box, const std::wstring& caption) {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // If this fails, the rectangle keeps the whole primary screen.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int workWidth = work.right - work.left;
    const int workHeight = work.bottom - work.top;

    const SIZE text = TextExtent(font_, box.text, std::max(240, workWidth * 3 / 5));
    const int iconWidth = box.icon != nullptr ? GetSystemMetrics(SM_CXICON) : 0;
    const int iconHeight = box.icon != nullptr ? GetSystemMetrics(SM_CYICON) : 0;
    // With a 32-pixel icon the text starts at 12 + 32 + 12 = 56, without one at 12. A text 16 high
    // beside that icon has a body of 32 and a top of 12 + 8 = 20; the button then starts at 56 and
    // the client area is 56 + 23 + 12 = 91 high.
    const int textLeft = kMargin + (iconWidth > 0 ? iconWidth + kMargin : 0);
    const int bodyHeight = std::max<int>(iconHeight, text.cy);
    const int textTop = kMargin + (bodyHeight - text.cy) / 2;
    box.textArea = RECT{textLeft, textTop, textLeft + text.cx, textTop + text.cy};

    // Room for the caption and the close button as well.
    NONCLIENTMETRICSW metrics = Metrics();
    int captionWidth = 0;
    if (const HFONT captionFont = CreateFontIndirectW(&metrics.lfCaptionFont)) {
        captionWidth = TextExtent(captionFont, caption, workWidth).cx + 3 * metrics.iCaptionWidth;
        DeleteObject(captionFont);
    }

    const int clientWidth =
        std::max({textLeft + static_cast<int>(text.cx) + kMargin, kButtonWidth + 2 * kMargin, captionWidth, 160});
    const int buttonTop = kMargin + bodyHeight + kMargin;
    const int clientHeight = buttonTop + kButtonHeight + kMargin;
    if (box.button != nullptr) {
        MoveWindow(box.button, (clientWidth - kButtonWidth) / 2, buttonTop, kButtonWidth, kButtonHeight, FALSE);
    }

    RECT outer{0, 0, clientWidth, clientHeight};
    // The client size grows by frame and caption here; left and top turn negative, so the outer
    // size is taken as differences.
    AdjustWindowRectEx(&outer, kBoxStyle, FALSE, kBoxExStyle);
    const int width = std::min<int>(outer.right - outer.left, workWidth);
    const int height = std::min<int>(outer.bottom - outer.top, workHeight);
    SetWindowPos(window, nullptr, work.left + std::max(0, (workWidth - width) / 2),
                 work.top + std::max(0, (workHeight - height) / 2), width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void BoxWindows::Paint(HWND window, const Box& box) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    if (dc == nullptr) return;
    if (box.icon != nullptr) DrawIcon(dc, kMargin, kMargin, box.icon);
    const HGDIOBJ previous = SelectObject(dc, font_ != nullptr ? font_ : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    RECT area = box.textArea;
    // The format must be the one TextExtent measured with, or the lines would break differently
    // from the area laid out for them.
    DrawTextW(dc, box.text.c_str(), static_cast<int>(box.text.size()), &area, kTextFormat);
    SelectObject(dc, previous);
    EndPaint(window, &paint);
}

LRESULT CALLBACK BoxWindows::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object pointer passed to CreateWindowExW arrives here; messages before this one see a
    // null pointer and get the default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<BoxWindows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        auto found = self->boxes_.find(window);
        if (found != self->boxes_.end()) return self->Handle(window, found->second, message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT BoxWindows::Handle(HWND window, Box& box, UINT message, WPARAM wParam, LPARAM lParam) {
    // Dragging a box by its caption runs the system's move loop.
    systemLoops_.Watch(message);
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) Dismiss(window, box);
            return 0;
        // The default handling would destroy the window while its map entry remains.
        case WM_CLOSE: Dismiss(window, box); return 0;
        // Brings the keyboard focus back to the button when the user returns to the box.
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && box.button != nullptr) SetFocus(box.button);
            return 0;
        case WM_PAINT: Paint(window, box); return 0;
        default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace platform::windows_backend
