// The windows and the message queue of the Windows backend on the real
// system: the events the program sees, the quit message of another copy, the
// boxes, the taskbar button and the painting. What every windowing keeps
// (waiting, the title search, text extents) is in tests/contract/.
#include <gtest/gtest.h>

#include "platform/windows/parts.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"
#include "platform/windows/windowing/form_windows.h"

namespace {

using namespace platform;
using platform::windows_backend::AsHwnd;
using platform::windows_backend::NewWin32Windowing;
using platform::windows_backend::Wide;

class Win32WindowingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!windowing_->Available()) GTEST_SKIP() << "no windows can be made here";
        title_ = "Kelvorix test " + std::to_string(GetCurrentProcessId()) + " " +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    WindowId Application() {
        WindowSpec spec;
        spec.title = title_;
        spec.applicationWindow = true;
        spec.width = spec.height = 1;
        return windowing_->OpenWindow(spec);
    }

    WindowId Form(bool main, Rgb background = kButtonFace) {
        WindowSpec spec;
        spec.title = main ? title_ : "";
        spec.left = 40;
        spec.top = 30;
        spec.width = 112;
        spec.height = 40;
        spec.showInTaskbar = main;
        spec.background = background;
        return windowing_->OpenWindow(spec);
    }

    // Every event that arrives until the queue stays quiet for a while.
    std::vector<Event> Drain() {
        std::vector<Event> events;
        Event event;
        while (events.size() < 1000 && windowing_->WaitEvent(event, 100)) events.push_back(event);
        return events;
    }

    static std::vector<Event> OfKind(const std::vector<Event>& events, EventKind kind) {
        std::vector<Event> found;
        for (const Event& event : events) {
            if (event.kind == kind) found.push_back(event);
        }
        return found;
    }

    std::unique_ptr<Windowing> windowing_ = NewWin32Windowing();
    std::string title_;
};

// The start request of STARTUPINFO: only maximized and the minimized
// commands count, and only with STARTF_USESHOWWINDOW.
TEST(ShowRequest, IsTakenFromTheStartupInformation) {
    using platform::windows_backend::ShowRequestOf;
    struct Case {
        DWORD flags;
        WORD command;
        std::optional<ShowState> request;
    } cases[] = {
        {STARTF_USESHOWWINDOW, SW_SHOWMAXIMIZED, ShowState::Maximized},
        {STARTF_USESHOWWINDOW, SW_SHOWMINNOACTIVE, ShowState::Minimized},
        {STARTF_USESHOWWINDOW, SW_SHOWMINIMIZED, ShowState::Minimized},
        {STARTF_USESHOWWINDOW, SW_MINIMIZE, ShowState::Minimized},
        {STARTF_USESHOWWINDOW, SW_FORCEMINIMIZE, ShowState::Minimized},
        {STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES, SW_SHOWMAXIMIZED, ShowState::Maximized},
        {STARTF_USESHOWWINDOW, SW_SHOWNORMAL, std::nullopt},
        {STARTF_USESHOWWINDOW, SW_SHOWDEFAULT, std::nullopt},
        {STARTF_USESHOWWINDOW, SW_SHOWNOACTIVATE, std::nullopt},
        {STARTF_USESHOWWINDOW, SW_RESTORE, std::nullopt},
        {STARTF_USESHOWWINDOW, SW_HIDE, std::nullopt},
        {0, SW_SHOWMAXIMIZED, std::nullopt},
        {STARTF_USESTDHANDLES, SW_SHOWMINNOACTIVE, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + ", command " + std::to_string(c.command));
        EXPECT_EQ(ShowRequestOf(c.flags, c.command), c.request);
    }
}

// The program's own start-up information, as the backend hands it on.
TEST_F(Win32WindowingTest, TheStartRequestIsThisProcesssOwn) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    EXPECT_EQ(windowing_->StartShowRequest(),
              platform::windows_backend::ShowRequestOf(startup.dwFlags, startup.wShowWindow));
}

TEST_F(Win32WindowingTest, TheQuitMessageOfAnotherCopyIsTakenAsQuit) {
    const WindowId application = Application();
    const WindowId form = Form(true);
    for (WindowId target : {application, form}) {
        windowing_->PostQuit(target);
        Event event;
        ASSERT_TRUE(windowing_->WaitEvent(event, 2000));
        EXPECT_EQ(event.kind, EventKind::Quit);
        EXPECT_EQ(event.window, target);
    }
}

TEST_F(Win32WindowingTest, PressesAndReleasesOfTheLeftButtonBecomeEvents) {
    Application();
    const WindowId form = Form(true);
    const HWND window = AsHwnd(form);
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
    PostMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(-3), 70));
    PostMessageA(window, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(9, 10));
    PostMessageA(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(1, 1));

    const std::vector<Event> events = Drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, EventKind::ButtonPress);
    EXPECT_EQ(events[0].window, form);
    EXPECT_EQ(events[0].x, 5);
    EXPECT_EQ(events[0].y, 6);
    // A release outside the window keeps its true coordinates.
    EXPECT_EQ(events[1].kind, EventKind::ButtonRelease);
    EXPECT_EQ(events[1].x, -3);
    EXPECT_EQ(events[1].y, 70);
    // The second press of a double click is a press like any other.
    EXPECT_EQ(events[2].kind, EventKind::ButtonPress);
    EXPECT_EQ(events[2].x, 9);
}

// The main form goes to the taskbar and back with the application window's
// button; what the taskbar does to the button is reported as the main form's
// change, what the program does is not.
TEST_F(Win32WindowingTest, OnlyChangesMadeByOthersAreReportedAsStateChanges) {
    const HWND button = AsHwnd(Application());
    const WindowId form = Form(true);
    const HWND window = AsHwnd(form);

    windowing_->SetBounds(form, 50, 60, 112, 40);  // hidden: no state of its own
    windowing_->Show(form, ShowState::Minimized);
    EXPECT_TRUE(IsIconic(button));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(OfKind(Drain(), EventKind::StateChanged).empty());

    // What the taskbar button does.
    SendMessageA(button, WM_SYSCOMMAND, SC_RESTORE, 0);
    std::vector<Event> changes = OfKind(Drain(), EventKind::StateChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].window, form);
    EXPECT_EQ(changes[0].state, ShowState::Normal);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(button));

    SendMessageA(button, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    changes = OfKind(Drain(), EventKind::StateChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].state, ShowState::Minimized);
    EXPECT_FALSE(IsWindowVisible(window));

    windowing_->Show(form, ShowState::Normal);
    EXPECT_FALSE(IsIconic(button));
    EXPECT_TRUE(IsWindowVisible(window));
    // Once the desktop has caught up with the restore (a window manager that
    // hears of both changes late may replay them in between).
    Drain();
    windowing_->Show(form, ShowState::Minimized);
    EXPECT_TRUE(OfKind(Drain(), EventKind::StateChanged).empty());
    EXPECT_TRUE(IsIconic(button));
    EXPECT_FALSE(IsWindowVisible(window));
}

TEST_F(Win32WindowingTest, BoundsSetWhileMinimizedApplyWhenRestored) {
    Application();
    const WindowId form = Form(true);
    windowing_->Show(form, ShowState::Minimized);
    windowing_->SetBounds(form, 200, 150, 112, 40);
    windowing_->Show(form, ShowState::Normal);
    RECT bounds{};
    GetWindowRect(AsHwnd(form), &bounds);
    EXPECT_EQ(bounds.left, 200);
    EXPECT_EQ(bounds.top, 150);
    EXPECT_EQ(bounds.right - bounds.left, 112);
    EXPECT_EQ(bounds.bottom - bounds.top, 40);
}

// The shell's rule: a visible top-level window gets a taskbar button when it
// is marked as an application window, or when it is unowned and no tool window.
bool GetsTaskbarButton(HWND window) {
    if (!IsWindowVisible(window)) return false;
    const LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
    if ((exStyle & WS_EX_APPWINDOW) != 0) return true;
    return GetWindow(window, GW_OWNER) == nullptr && (exStyle & WS_EX_TOOLWINDOW) == 0;
}

BOOL CALLBACK CollectOwnWindows(HWND window, LPARAM list) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// The application window, titled with the application title, is the one
// taskbar button; the main form keeps its own caption and has none.
TEST_F(Win32WindowingTest, TheApplicationWindowAloneHasATaskbarButtonMinimizedAtStart) {
    const WindowId application = Application();
    const WindowId main = Form(true);
    const WindowId other = Form(false);
    windowing_->SetTitle(main, "audio");
    windowing_->Show(application, ShowState::Hidden);
    windowing_->Show(application, ShowState::Normal);  // shown only with the main form
    EXPECT_FALSE(IsWindowVisible(AsHwnd(application)));
    windowing_->Show(main, ShowState::Minimized);
    windowing_->Show(other, ShowState::Normal);
    Drain();

    std::vector<HWND> windows;
    EnumWindows(CollectOwnWindows, reinterpret_cast<LPARAM>(&windows));
    std::vector<HWND> buttons;
    for (HWND window : windows) {
        if (GetsTaskbarButton(window)) buttons.push_back(window);
    }
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0], AsHwnd(application));
    char text[256] = {};
    GetWindowTextA(buttons[0], text, sizeof text);
    EXPECT_EQ(std::string(text), title_);
    EXPECT_TRUE(IsIconic(buttons[0]));
    GetWindowTextA(AsHwnd(main), text, sizeof text);
    EXPECT_EQ(std::string(text), "audio");
    EXPECT_EQ(GetWindow(AsHwnd(main), GW_OWNER), AsHwnd(application));
    EXPECT_FALSE(IsWindowVisible(AsHwnd(main)));
    EXPECT_TRUE(IsWindowVisible(AsHwnd(other)));
    EXPECT_EQ(GetWindow(AsHwnd(other), GW_OWNER), AsHwnd(application));
}

TEST_F(Win32WindowingTest, TheTitleFollowsSetTitle) {
    const WindowId application = Application();
    windowing_->SetTitle(application, title_ + " renamed");
    EXPECT_EQ(windowing_->FindWindowByTitle(title_ + " renamed", 0), application);
}

TEST_F(Win32WindowingTest, TitlesAndBoxTextsBeyondTheCodePageAreKept) {
    // "Příběh": "ř" and "ě" are in no Western code page.
    const std::string title = title_ +
                              " P\xC5\x99\xC3\xAD"
                              "b\xC4\x9Bh";
    const std::wstring wide = Wide(title);
    const WindowId application = Application();
    windowing_->SetTitle(application, title);
    wchar_t text[256] = {};
    GetWindowTextW(AsHwnd(application), text, 256);
    EXPECT_EQ(std::wstring(text), wide);
    EXPECT_EQ(windowing_->FindWindowByTitle(title, 0), application);
    // The 8-bit form of the title names another window, or none.
    EXPECT_EQ(windowing_->FindWindowByTitle(title_ + " Pribeh", 0), 0u);

    const WindowId box = windowing_->OpenBox(title, "\xC5\x99", BoxIcon::Error);
    ASSERT_NE(box, 0u);
    GetWindowTextW(AsHwnd(box), text, 256);
    EXPECT_EQ(std::wstring(text), wide);
    windowing_->CloseBox(box);
}

TEST_F(Win32WindowingTest, TimersRunInsideTheSystemMenusLoopUntilTheProgramAsksToEnd) {
    const WindowId button = Application();
    const WindowId form = Form(true);
    windowing_->Show(form, ShowState::Minimized);
    Drain();

    int runs = 0;
    bool inMenu = true;
    windowing_->SetSystemLoopTimers([&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        inMenu = inMenu && GetGUIThreadInfo(GetCurrentThreadId(), &info) && (info.flags & GUI_INMENUMODE) != 0;
        TimerStep step;
        step.nextDueMs = 20;
        step.ending = ++runs == 3;
        return step;
    });
    // The taskbar button's system menu, by its keyboard shortcut: dispatching
    // it runs the menu's loop.
    PostMessageW(AsHwnd(button), WM_SYSCOMMAND, SC_KEYMENU, ' ');
    const ULONGLONG start = GetTickCount64();
    Drain();
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(inMenu);  // every run came from inside the menu's loop
    // The third run left the loop; nothing runs after it.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &info));
    EXPECT_EQ(info.flags & GUI_INMENUMODE, 0u);
    EXPECT_LT(GetTickCount64() - start, 20000u);
    Drain();
    EXPECT_EQ(runs, 3);

    // Outside such a loop the program's own loop runs the timers: none run here.
    windowing_->SetSystemLoopTimers([&] {
        ++runs;
        return TimerStep{};
    });
    Event event;
    windowing_->WaitEvent(event, 200);
    EXPECT_EQ(runs, 3);
    windowing_->SetSystemLoopTimers(nullptr);
}

struct Dismissal {
    const char* name;
    void (*perform)(HWND box);
};

const Dismissal kDismissals[] = {
    {"Enter", [](HWND box) { PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0); }},
    {"Escape", [](HWND box) { PostMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0); }},
    {"Enter on the button",
     [](HWND box) { PostMessageA(FindWindowExA(box, nullptr, "BUTTON", nullptr), WM_KEYDOWN, VK_RETURN, 0); }},
    {"the OK button", [](HWND box) { SendMessageA(FindWindowExA(box, nullptr, "BUTTON", nullptr), BM_CLICK, 0, 0); }},
    {"the close button", [](HWND box) { PostMessageA(box, WM_CLOSE, 0, 0); }},
};

TEST_F(Win32WindowingTest, ABoxIsDismissedOnceByEachOfItsWays) {
    const WindowId application = Application();
    for (const Dismissal& dismissal : kDismissals) {
        SCOPED_TRACE(dismissal.name);
        const WindowId box = windowing_->OpenBox("error", "Access is denied", BoxIcon::Error);
        ASSERT_NE(box, 0u);
        const HWND window = AsHwnd(box);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(GetWindow(window, GW_OWNER), AsHwnd(application));
        char caption[64] = {};
        GetWindowTextA(window, caption, sizeof caption);
        EXPECT_EQ(std::string(caption), "error");
        EXPECT_NE(FindWindowExA(window, nullptr, "BUTTON", "OK"), nullptr);
        Drain();

        dismissal.perform(window);
        dismissal.perform(window);  // a second time changes nothing
        const std::vector<Event> closed = OfKind(Drain(), EventKind::BoxClosed);
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0].window, box);

        windowing_->CloseBox(box);
        EXPECT_FALSE(IsWindow(window));
    }
}

TEST_F(Win32WindowingTest, ABoxFitsItsText) {
    Application();
    const std::string text(300, 'W');
    const WindowId box = windowing_->OpenBox("Application Error", text + "\nsecond line", BoxIcon::Information);
    ASSERT_NE(box, 0u);
    RECT bounds{};
    GetWindowRect(AsHwnd(box), &bounds);
    int textWidth = 0, textHeight = 0;
    windowing_->MeasureText(FontSpec{}, "WWWW", textWidth, textHeight);
    EXPECT_GT(bounds.bottom - bounds.top, 3 * textHeight);  // wrapped into lines above the button
    EXPECT_LE(bounds.right - bounds.left, GetSystemMetrics(SM_CXSCREEN));
    windowing_->CloseBox(box);
}

TEST_F(Win32WindowingTest, LabelsArePaintedOnTheFormBackground) {
    Application();
    const Rgb blue = 0x0000FF;  // 0xRRGGBB
    const WindowId form = Form(true, blue);
    LabelPaint opaque;
    opaque.left = 10;
    opaque.top = 10;
    opaque.text = "MMMMMM";
    opaque.transparent = false;
    opaque.background = 0xFF0000;
    opaque.width = 60;
    opaque.height = 16;
    windowing_->SetLabels(form, {opaque});
    windowing_->Show(form, ShowState::Normal);
    UpdateWindow(AsHwnd(form));
    Drain();

    const HDC dc = GetDC(AsHwnd(form));
    ASSERT_NE(dc, nullptr);
    const COLORREF outside = GetPixel(dc, 2, 2);
    const COLORREF labelCorner = GetPixel(dc, 69, 25);
    bool text = false;
    for (int x = 10; x < 70 && !text; ++x) {
        for (int y = 10; y < 26 && !text; ++y) text = GetPixel(dc, x, y) == RGB(0, 0, 0);
    }
    ReleaseDC(AsHwnd(form), dc);
    EXPECT_EQ(outside, RGB(0, 0, 255));
    EXPECT_EQ(labelCorner, RGB(255, 0, 0));
    EXPECT_TRUE(text);
}

}  // namespace
