#include "platform/windows/windowing/form_windows.h"

#include <algorithm>

#include "platform/windows/wide_text.h"

namespace platform::windows_backend {

namespace {

constexpr wchar_t kApplicationClass[] = L"KelvorixApplication";
constexpr wchar_t kFormClass[] = L"KelvorixForm";

// The program's icon (the first icon of its resources) at the system's size
// for `metricX`, shared and never destroyed; the system's application icon
// where the module has none.
HICON ProgramIcon(int metricX, int metricY) {
    const HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                   GetSystemMetrics(metricX), GetSystemMetrics(metricY), LR_SHARED);
    return icon != nullptr ? static_cast<HICON>(icon) : LoadIcon(nullptr, IDI_APPLICATION);
}

bool RegisterWindowClass(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hIcon = ProgramIcon(SM_CXICON, SM_CYICON);
    windowClass.hIconSm = ProgramIcon(SM_CXSMICON, SM_CYSMICON);
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Client coordinates of a mouse message, which may lie outside the window
// while the mouse is captured.
int PointX(LPARAM point) { return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(point))); }
int PointY(LPARAM point) { return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(point))); }

}  // namespace

std::optional<ShowState> ShowRequestOf(DWORD flags, WORD showWindow) {
    if ((flags & STARTF_USESHOWWINDOW) == 0) return std::nullopt;
    switch (showWindow) {
        case SW_SHOWMAXIMIZED: return ShowState::Maximized;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE: return ShowState::Minimized;
        default: return std::nullopt;
    }
}

FormWindows::~FormWindows() {
    while (!windows_.empty()) Destroy(windows_.begin()->first);
}

bool FormWindows::Register() {
    return RegisterWindowClass(kApplicationClass, Procedure) && RegisterWindowClass(kFormClass, Procedure);
}

HWND FormWindows::Create(const WindowSpec& spec) {
    Form form;
    form.application = spec.applicationWindow;
    form.background = spec.background;

    const wchar_t* windowClass = kFormClass;
    DWORD style = WS_POPUP | WS_CLIPCHILDREN;
    DWORD exStyle = 0;
    HWND owner = application_;
    int left = spec.left, top = spec.top;
    int width = std::max(0, spec.width), height = std::max(0, spec.height);
    if (spec.applicationWindow) {
        // The system menu lets the taskbar minimize and restore the window;
        // without a caption and an extent nothing of it is drawn.
        windowClass = kApplicationClass;
        style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
        owner = nullptr;
        left = GetSystemMetrics(SM_CXSCREEN) / 2;
        top = GetSystemMetrics(SM_CYSCREEN) / 2;
        width = height = 0;
    } else if (spec.showInTaskbar && application_ != nullptr) {
        form.main = true;
    } else if (spec.showInTaskbar) {
        // No application window: the form is its own button.
        style |= WS_SYSMENU | WS_MINIMIZEBOX;
        exStyle = WS_EX_APPWINDOW;
    } else {
        exStyle = WS_EX_TOOLWINDOW;
    }

    const HWND window = CreateWindowExW(exStyle, windowClass, Wide(spec.title).c_str(), style, left, top, width, height,
                                        owner, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) return nullptr;
    const bool main = form.main;
    windows_.emplace(window, std::move(form));
    if (spec.applicationWindow && application_ == nullptr) application_ = window;
    if (main && main_ == nullptr) main_ = window;
    return window;
}

void FormWindows::Destroy(HWND window) {
    auto found = windows_.find(window);
    if (found == windows_.end()) return;
    windows_.erase(found);
    if (window == application_) application_ = nullptr;
    if (window == main_) main_ = nullptr;
    DestroyWindow(window);
}

void FormWindows::SetTitle(HWND window, const std::string& title) {
    if (Owns(window)) SetWindowTextW(window, Wide(title).c_str());
}

void FormWindows::SetBounds(HWND window, int left, int top, int width, int height) {
    if (!Owns(window)) return;
    moving_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{moving_};
    width = std::max(0, width);
    height = std::max(0, height);
    if (IsIconic(window)) {
        // A minimized window keeps its bounds for when it is restored, in
        // work-area coordinates (screen coordinates for a tool window).
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (!GetWindowPlacement(window, &placement)) return;
        int dx = 0, dy = 0;
        if ((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0) {
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
                dx = monitor.rcWork.left - monitor.rcMonitor.left;
                dy = monitor.rcWork.top - monitor.rcMonitor.top;
            }
        }
        placement.rcNormalPosition = RECT{left - dx, top - dy, left - dx + width, top - dy + height};
        placement.showCmd = IsWindowVisible(window) ? SW_SHOWMINNOACTIVE : SW_HIDE;
        showing_ = true;
        SetWindowPlacement(window, &placement);
        showing_ = false;
        return;
    }
    SetWindowPos(window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void FormWindows::Show(HWND window, ShowState state) {
    auto found = windows_.find(window);
    if (found == windows_.end()) return;
    Form& form = found->second;
    // The application window is shown only with the main form.
    if (form.application && state != ShowState::Hidden) return;
    if (form.main && window == main_ && application_ != nullptr) {
        ShowMain(window, form, state);
        return;
    }

    int command = SW_HIDE;
    switch (state) {
        case ShowState::Hidden: command = SW_HIDE; break;
        case ShowState::Normal: command = IsIconic(window) ? SW_RESTORE : SW_SHOWNORMAL; break;
        case ShowState::Maximized: command = SW_SHOWMAXIMIZED; break;
        case ShowState::Minimized:
            // A window not yet on the screen appears as its minimized button.
            command = IsWindowVisible(window) ? SW_MINIMIZE : SW_SHOWMINNOACTIVE;
            break;
    }
    showing_ = true;
    ShowWindow(window, command);
    showing_ = false;
    if (state != ShowState::Hidden) form.minimized = state == ShowState::Minimized;
}

void FormWindows::ShowMain(HWND window, Form& form, ShowState state) {
    showing_ = true;
    switch (state) {
        case ShowState::Hidden:
            ShowWindow(window, SW_HIDE);
            ShowWindow(application_, SW_HIDE);
            break;
        case ShowState::Minimized:
            // Only the button: minimized, not activated when it first appears.
            ShowWindow(window, SW_HIDE);
            ShowWindow(application_, IsWindowVisible(application_) ? SW_MINIMIZE : SW_SHOWMINNOACTIVE);
            break;
        case ShowState::Normal:
        case ShowState::Maximized:
            mainMaximized_ = state == ShowState::Maximized;
            ShowWindow(application_, IsIconic(application_) ? SW_RESTORE : SW_SHOWNOACTIVATE);
            ShowWindow(window, mainMaximized_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
            break;
    }
    showing_ = false;
    if (state != ShowState::Hidden) form.minimized = state == ShowState::Minimized;
}

// The taskbar's minimize or restore of the button: the main form goes with
// it, and the program hears of the change as the main form's.
void FormWindows::ApplicationSized(WPARAM kind) {
    if (showing_ || main_ == nullptr || (kind != SIZE_MINIMIZED && kind != SIZE_RESTORED)) return;
    auto found = windows_.find(main_);
    if (found == windows_.end()) return;
    Form& form = found->second;
    const bool minimized = kind == SIZE_MINIMIZED;
    if (minimized == form.minimized) return;
    form.minimized = minimized;
    showing_ = true;
    ShowWindow(main_, minimized ? SW_HIDE : (mainMaximized_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL));
    if (!minimized) SetForegroundWindow(main_);
    showing_ = false;
    Event event;
    event.kind = EventKind::StateChanged;
    event.window = AsWindowId(main_);
    event.state = minimized ? ShowState::Minimized : (mainMaximized_ ? ShowState::Maximized : ShowState::Normal);
    events_.Push(event);
}

void FormWindows::SetLabels(HWND window, const std::vector<LabelPaint>& labels) {
    auto found = windows_.find(window);
    if (found == windows_.end() || found->second.application) return;
    found->second.labels = labels;
    InvalidateRect(window, nullptr, FALSE);
}

LRESULT CALLBACK FormWindows::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<FormWindows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        // Messages of the creation itself come before the window is known.
        auto found = self->windows_.find(window);
        if (found != self->windows_.end()) return self->Handle(window, found->second, message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT FormWindows::Handle(HWND window, Form& form, UINT message, WPARAM wParam, LPARAM lParam) {
    systemLoops_.Watch(message);
    switch (message) {
        case WM_CLOSE:
            // Closing is not a way to end the program: only the quit message is.
            return 0;
        case WM_ERASEBKGND: return form.application ? DefWindowProcW(window, message, wParam, lParam) : 1;
        case WM_PAINT:
            if (form.application) break;
            Paint(window, form);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (form.application) break;
            // The release is reported to this window even outside it.
            SetCapture(window);
            Report(EventKind::ButtonPress, window, lParam);
            return 0;
        case WM_LBUTTONUP:
            if (form.application) break;
            if (GetCapture() == window) ReleaseCapture();
            Report(EventKind::ButtonRelease, window, lParam);
            return 0;
        case WM_SIZE:
            if (form.application) {
                ApplicationSized(wParam);
            } else {
                ReportSize(window, form, wParam);
            }
            break;
        case WM_MOVE:
            if (!form.application) ReportMove(window);
            break;
        default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void FormWindows::Paint(HWND window, const Form& form) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    if (dc == nullptr) return;
    RECT client{};
    GetClientRect(window, &client);
    PaintLabels(dc, fonts_, client, form.background, form.labels);
    EndPaint(window, &paint);
}

void FormWindows::Report(EventKind kind, HWND window, LPARAM point) {
    Event event;
    event.kind = kind;
    event.window = AsWindowId(window);
    event.x = PointX(point);
    event.y = PointY(point);
    events_.Push(event);
}

// Where the window now stands, when the user or the system moved it; our own
// moves and the parking place of a minimized window are not reported.
void FormWindows::ReportMove(HWND window) {
    if (moving_ || IsIconic(window)) return;
    RECT bounds{};
    if (!GetWindowRect(window, &bounds)) return;
    Event event;
    event.kind = EventKind::Moved;
    event.window = AsWindowId(window);
    event.x = bounds.left;
    event.y = bounds.top;
    events_.Push(event);
}

// A change between minimized and restored that the user or the system made
// (the taskbar button, the window manager, the system menu).
void FormWindows::ReportSize(HWND window, Form& form, WPARAM kind) {
    if (kind != SIZE_MINIMIZED && kind != SIZE_RESTORED && kind != SIZE_MAXIMIZED) return;
    const bool minimized = kind == SIZE_MINIMIZED;
    if (minimized == form.minimized) return;
    form.minimized = minimized;
    if (showing_) return;
    Event event;
    event.kind = EventKind::StateChanged;
    event.window = AsWindowId(window);
    event.state = minimized ? ShowState::Minimized : ShowState::Normal;
    events_.Push(event);
}

}  // namespace platform::windows_backend
