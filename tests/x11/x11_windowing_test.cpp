// The X11 windowing backend against a real Xvfb server (with openbox where the
// window manager takes part), observed from outside with Xlib, xprop, wmctrl
// and xdotool.
// GoogleTest first: Xlib defines Bool as a macro.
#include <gtest/gtest.h>

#include "platform/linux/windowing/x11_xlib.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/forms.h"
#include "platform/linux/parts.h"
#include "platform/linux/windowing/x11_box_windows.h"
#include "player/about_window_layout.h"
#include "player/player_window_layout.h"
#include "tests/x11/x_session.h"

namespace {

using namespace platform;
using kelvorix_test::HaveProgram;
using kelvorix_test::RunCommand;
using kelvorix_test::XSession;
using Clock = std::chrono::steady_clock;

// Upper bound in milliseconds for things that should happen. The helpers return as soon as the
// condition holds, so the full five seconds pass only when a test is about to fail.
constexpr int kWaitMs = 5000;
// How long to listen for an event that must not come.
constexpr int kQuietMs = 400;

// Each call gives a separate Windowing, which lets one test process play several copies of the
// program at once. DISPLAY must be set before the call, as SetUp does.
std::unique_ptr<Windowing> NewWindowing() { return linux_backend::NewX11Windowing(); }

// Writes a window id the way xprop, wmctrl and xdotool take it on their command lines: 255 becomes
// "0xff".
std::string Hex(WindowId window) {
    std::ostringstream text;
    text << "0x" << std::hex << window;
    return text.str();
}

// Measured on the steady clock, so a change of the system time can neither shorten nor stretch a
// wait. Fractions of a millisecond are cut off.
int ElapsedMs(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The first event that matches, waiting up to `ms`; other events are dropped.
std::optional<Event> WaitFor(Windowing& windowing, const std::function<bool(const Event&)>& match, int ms) {
    const auto start = Clock::now();
    // What is left is worked out anew from the start time, so events that don't match cannot
    // extend the wait: with ms = 400 and an unrelated event after 150, the next wait lasts at most
    // 250. With ms at 0 or below, WaitEvent is not called and the result is empty.
    for (int left = ms; left > 0; left = ms - ElapsedMs(start)) {
        Event event;
        if (windowing.WaitEvent(event, left) && match(event)) return event;
    }
    return std::nullopt;
}

// Events of other kinds that arrive first are lost. Tests that expect a sequence must therefore
// ask for the kinds in the order in which they come, the press before the release for example.
std::optional<Event> WaitForKind(Windowing& windowing, EventKind kind, int ms = kWaitMs) {
    return WaitFor(
        windowing, [kind](const Event& e) { return e.kind == kind; }, ms);
}

// Every event that arrives within `ms`.
std::vector<Event> Collect(Windowing& windowing, int ms) {
    std::vector<Event> events;
    const auto start = Clock::now();
    // Runs for the whole time even when events come early, unlike WaitFor. Tests use it both to
    // show that an event stays away and, ignoring the result, to let painting and the window
    // manager settle while events are still handled.
    for (int left = ms; left > 0; left = ms - ElapsedMs(start)) {
        Event event;
        if (windowing.WaitEvent(event, left)) events.push_back(event);
    }
    return events;
}

// Keeps the windowing's events flowing until `done` holds (bounded).
bool PumpUntil(Windowing& windowing, const std::function<bool()>& done, int ms = kWaitMs) {
    // The events read here are thrown away, so a test that wants to see an event must not pump
    // past it. The condition is tested again after each wait and before the clock is looked at, so
    // one that becomes true during the last wait still counts.
    const auto start = Clock::now();
    while (!done()) {
        if (ElapsedMs(start) > ms) return false;
        Event event;
        // The wait is short because many conditions are read through the test's own connection and
        // bring no event to this windowing; they are looked at again after 20 ms at the latest.
        windowing.WaitEvent(event, 20);
    }
    return true;
}

// A captured image, stored row by row from the top. Width and height stay 0 when the capture
// failed, so tests assert the width before they read pixels.
struct Pixels {
    std::vector<std::uint32_t> rgb;
    int width = 0, height = 0;
    // Row y starts at y * width: in an image 112 wide, At(2, 2) reads element 226. The coordinates
    // are not checked and must lie inside the image.
    std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
    // How many pixels of a rectangle satisfy a test.
    int Count(int left, int top, int w, int h, const std::function<bool(std::uint32_t)>& test) const {
        // The right and bottom edges are exclusive: left 8 and w 40 cover columns 8 to 47. The
        // whole rectangle must lie inside the image, since At checks nothing.
        int count = 0;
        for (int y = top; y < top + h; ++y) {
            for (int x = left; x < left + w; ++x) count += test(At(x, y)) ? 1 : 0;
        }
        return count;
    }
};

// Gives each test its own X server and a second, plain Xlib connection to it. The windowing
// objects under test connect on their own through DISPLAY, so what the helpers read through raw_
// is what the server holds, not what the backend believes.
class X11Test : public testing::Test {
protected:
    // Asked in SetUp before the server starts. A derived fixture returns false to run on a bare
    // server, and then openbox need not be installed.
    virtual bool WantWindowManager() const { return true; }

    void SetUp() override {
        if (!HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed; the X11 tests need it";
        if (WantWindowManager() && !HaveProgram("openbox")) GTEST_SKIP() << "openbox is not installed";
        std::string error;
        ASSERT_TRUE(session_.Start(WantWindowManager(), error)) << error;
        // The display name is known only once the session has started. The variable holds for the
        // whole process and must be in place before a test creates its first Windowing.
        setenv("DISPLAY", session_.display().c_str(), 1);
        raw_ = XOpenDisplay(session_.display().c_str());
        ASSERT_NE(raw_, nullptr);
    }

    void TearDown() override {
        // TearDown also runs after SetUp has skipped or failed, when raw_ was not opened, and
        // after tests that closed it themselves. The connection is closed before the session
        // stops, because closing it still talks to the server.
        if (raw_ != nullptr) XCloseDisplay(raw_);
        raw_ = nullptr;
        session_.Stop();
    }

    void RequireTools(std::initializer_list<const char*> tools) {
        for (const char* tool : tools) {
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
        }
    }

    std::string Run(const std::string& command) { return RunCommand(session_.display(), command); }
    // Returns what xprop prints, for example WM_NAME(STRING) = "Kelvorix". Tests search that text
    // for the part they care about instead of comparing the whole of it.
    std::string XProp(WindowId window, const std::string& property) {
        return Run("xprop -id " + Hex(window) + " " + property);
    }

    // ---- what an outside observer sees, through the test's own connection

    Atom Intern(const char* name) { return XInternAtom(raw_, name, False); }

    // The state the window manager has recorded on the window, such as NormalState or IconicState.
    // It is empty when the property is missing or has no value, and an empty result compares
    // unequal to every state, so tests can compare it directly.
    std::optional<long> WmState(WindowId window) {
        const Atom wmState = Intern("WM_STATE");
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<long> state;
        // Asks for a single 32-bit item, so count is 1 when there is a value and 0 when the
        // property is absent. A successful call alone does not prove that there is data to read.
        if (XGetWindowProperty(raw_, static_cast<Window>(window), wmState, 0, 1, False, wmState, &type, &format, &count,
                               &after, &data) == Success &&
            count == 1) {
            // Xlib hands out format 32 data as an array of long, even where a long has 64 bits.
            // Reading it through a 32-bit type would break for anything after the first item.
            state = reinterpret_cast<long*>(data)[0];
        }
        if (data != nullptr) XFree(data);
        return state;
    }

    // IsViewable means that the window and all its ancestors are mapped. A client that is mapped
    // inside an unmapped frame does not count.
    bool Viewable(WindowId window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(raw_, static_cast<Window>(window), &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    bool Exists(WindowId window) {
        XWindowAttributes attributes{};
        XSync(raw_, False);
        // A status of 0 means that the server could not answer for this id, which is how a
        // destroyed window shows itself.
        return XGetWindowAttributes(raw_, static_cast<Window>(window), &attributes) != 0;
    }

    // A window manager that frames a client makes its frame the client's parent, so any parent
    // other than the root means framed. A failed query counts as not framed.
    bool Reparented(WindowId window) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(raw_, static_cast<Window>(window), &root, &parent, &children, &count) == 0) return false;
        // The list of children is not wanted here, but Xlib allocates it and the caller has to
        // free it.
        if (children != nullptr) XFree(children);
        return parent != root;
    }

    void ScreenPosition(WindowId window, int& x, int& y) {
        Window child = 0;
        // Translates the window's own 0, 0 to root coordinates. This stays right inside a window
        // manager frame, where the position in the window's attributes would be relative to that
        // frame.
        XTranslateCoordinates(raw_, static_cast<Window>(window), DefaultRootWindow(raw_), 0, 0, &x, &y, &child);
    }

    // The window's pixels as 0xRRGGBB (24-bit TrueColor, as Xvfb is started).
    Pixels Capture(WindowId window, int width, int height) {
        Pixels pixels;
        // The server refuses this for a window that is not viewable or a rectangle that reaches
        // off the screen, so tests wait for Viewable first. On failure the returned image is
        // empty.
        XImage* image = XGetImage(raw_, static_cast<Window>(window), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return pixels;
        pixels.width = width;
        pixels.height = height;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The mask drops whatever lies above the 24 colour bits, so that pixels compare
                // equal to plain 0xRRGGBB constants.
                pixels.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
            }
        }
        XDestroyImage(image);
        return pixels;
    }

    // When no window has the focus the server answers None or PointerRoot, and neither equals the
    // id of a real window. Comparing the result with a box's id is enough.
    Window Focus() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(raw_, &focus, &revert);
        return focus;
    }

    // A top-level window of another client, titled through one property only.
    Window ForeignWindow(const char* property, const char* type, const std::string& title) {
        // Created on the test's connection and never mapped. A new window goes on top of its
        // siblings, which the stacking order tests count on. It lives until a test destroys it or
        // raw_ is closed.
        const Window window = XCreateSimpleWindow(raw_, DefaultRootWindow(raw_), 0, 0, 10, 10, 0, 0, 0);
        // Format 8 makes the length a number of bytes; the terminating zero is not part of the
        // property.
        XChangeProperty(raw_, window, Intern(property), Intern(type), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        // The window must have reached the server before another connection searches for it.
        // Without this the requests could still sit in this connection's buffer.
        XSync(raw_, False);
        return window;
    }

    // Owns the server that raw_ connects to. Tests that end the server close raw_ first and set it
    // to null, and a null raw_ tells their next pass to start a server again.
    XSession session_;
    ::Display* raw_ = nullptr;
};

// The window that carries a copy's title for lookups and is not put on the screen, so its 1 x 1
// size has no visible effect.
WindowSpec ApplicationWindow(const std::string& title) {
    WindowSpec spec;
    spec.title = title;
    spec.applicationWindow = true;
    spec.width = spec.height = 1;
    return spec;
}

// A top-level window of 112 x 40, the strip that the player shows. Tests that need other colours
// or sizes change the spec or call SetBounds afterwards.
WindowSpec FormWindow(const std::string& title, int left, int top, bool showInTaskbar = true) {
    WindowSpec spec;
    spec.title = title;
    spec.left = left;
    spec.top = top;
    spec.width = 112;
    spec.height = 40;
    spec.showInTaskbar = showInTaskbar;
    return spec;
}

// ---------------------------------------------------------------- no display

TEST(X11Unavailable, EveryCallIsHarmlessAndSilent) {
    const char* saved = getenv("DISPLAY");
    // Copied because setenv and unsetenv may invalidate the text that getenv points to. Below,
    // saved is only compared with null and no longer read.
    const std::string savedDisplay = saved != nullptr ? saved : "";
    // Three ways to have no display: the variable unset, a display number on which nothing
    // listens, and a host that does not resolve. The cast is needed because a bare nullptr has a
    // type of its own, and the list's element type could not be deduced.
    for (const char* display : {static_cast<const char*>(nullptr), ":987", "no-such-host-here:0"}) {
        SCOPED_TRACE(display != nullptr ? display : "(unset)");
        if (display == nullptr) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", display, 1);
        }
        // Capturing starts before the windowing exists and is read after the inner block has
        // destroyed it, so messages from its creation and its end are caught as well.
        testing::internal::CaptureStderr();
        {
            auto windowing = NewWindowing();
            // Asked twice on purpose: the second question has to give the same answer and stay
            // just as silent.
            EXPECT_FALSE(windowing->Available());
            EXPECT_FALSE(windowing->Available());
            EXPECT_EQ(windowing->OpenWindow(FormWindow("Kelvorix", 0, 0)), 0u);
            EXPECT_EQ(windowing->OpenBox("Kelvorix", "text", BoxIcon::Error), 0u);
            EXPECT_EQ(windowing->FindWindowByTitle("Kelvorix", 0), 0u);
            // 42 is simply an id that this windowing never handed out. These calls return nothing,
            // so the check is that they come back and print nothing.
            windowing->PostQuit(42);
            windowing->Show(42, ShowState::Minimized);
            windowing->SetLabels(42, {LabelPaint{}});
            // Starts at -1 so that a MeasureText which left its results unset would show.
            int width = -1, height = -1;
            windowing->MeasureText(FontSpec{}, "[about]", width, height);
            // Without a display, text is measured as 6 pixels per character and 13 pixels high.
            // "[about]" has 7 characters, which makes 42 x 13.
            EXPECT_EQ(width, 7 * 6);
            EXPECT_EQ(height, 13);
            windowing->ScreenSize(width, height);
            // A screen width of 0 says that there is no screen. The variable still held 42 from
            // the measurement, so the 0 must have been written by ScreenSize.
            EXPECT_EQ(width, 0);
            Event event;
            // There was never a connection, so there is none to lose: no event is delivered, not
            // even DisplayLost.
            EXPECT_FALSE(windowing->WaitEvent(event, 50));
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // The variable belongs to the whole process, so it goes back to what it was, including not
    // being set at all.
    if (saved != nullptr) {
        setenv("DISPLAY", savedDisplay.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

// ---------------------------------------------------------------- lookup and quit

TEST_F(X11Test, CopiesFindEachOtherByTitleInStackingOrderAndQuit) {
    auto first = NewWindowing();   // an older copy
    auto second = NewWindowing();  // another older copy
    auto seeker = NewWindowing();  // the new copy that asks them to quit
    ASSERT_TRUE(first->Available() && second->Available() && seeker->Available());

    const WindowId firstApp = first->OpenWindow(ApplicationWindow("Kelvorix"));
    // Near misses in case, length and trailing space. They lie in the stack between the two real
    // matches, so the search that passes over secondApp has to walk through all of them before it
    // reaches firstApp.
    for (const char* near : {"kelvorix", "Kelvorix2", "Kelvori", "Kelvorix "}) {
        ASSERT_NE(first->OpenWindow(ApplicationWindow(near)), 0u);
    }
    // Created after all of the first copy's windows and therefore above them. From the top the
    // order is now the foreign window, secondApp, the near misses and firstApp.
    const WindowId secondApp = second->OpenWindow(ApplicationWindow("Kelvorix"));
    // Another client's window, titled by _NET_WM_NAME alone; created last, so topmost.
    const Window foreign = ForeignWindow("_NET_WM_NAME", "UTF8_STRING", "Kelvorix");
    ASSERT_NE(firstApp, 0u);
    ASSERT_NE(secondApp, 0u);

    // Top of the stack first, each match passed over with `after`, then none.
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix", 0), foreign);
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix", foreign), secondApp);
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix", secondApp), firstApp);
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix", firstApp), 0u);
    // An `after` that is not there: the search starts from the first.
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix", 0x7FFFFFF), foreign);

    // The application window is never mapped, whatever is asked of it.
    first->Show(firstApp, ShowState::Normal);
    // Gives the request time to take effect, so that an application window mapped by mistake would
    // show up in the attributes read next.
    Collect(*first, 100);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(raw_, static_cast<Window>(firstApp), &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsUnmapped);

    // The quit reaches only the copy that owns the window.
    seeker->PostQuit(firstApp);
    const auto quit = WaitForKind(*first, EventKind::Quit);
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(quit->window, firstApp);
    // The other copy has a window with the same title, so this shows that the quit went by window
    // id and not by title.
    for (const Event& event : Collect(*second, kQuietMs)) EXPECT_NE(event.kind, EventKind::Quit);

    // Whichever of a copy's windows the quit reaches, the copy takes it.
    const WindowId firstForm = first->OpenWindow(FormWindow("audio", 0, 0));
    seeker->PostQuit(firstForm);
    const auto formQuit = WaitForKind(*first, EventKind::Quit);
    ASSERT_TRUE(formQuit.has_value());
    EXPECT_EQ(formQuit->window, firstForm);

    seeker->PostQuit(secondApp);
    const auto secondQuit = WaitForKind(*second, EventKind::Quit);
    ASSERT_TRUE(secondQuit.has_value());
    EXPECT_EQ(secondQuit->window, secondApp);

    // A window that is gone is no longer found, and `after` naming it starts over.
    second->DestroyWindow(secondApp);
    // The remaining requests come from different connections, and each lookup below depends on the
    // windows really being gone from the server.
    XSync(raw_, False);
    XDestroyWindow(raw_, foreign);
    XSync(raw_, False);
    // secondApp is no longer in the stack, so the search starts at the top and finds firstApp.
    // Ending with 0 here would make a caller miss copies that are still running.
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix", secondApp), firstApp);
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix", 0), firstApp);
    // Posting to a vanished window is harmless.
    seeker->PostQuit(secondApp);
    // One more lookup after the post shows that the seeker's connection survived the failed
    // request and still answers correctly.
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix", 0), firstApp);
}

TEST_F(X11Test, FindsClientWindowsInsideWindowManagerFrames) {
    auto owner = NewWindowing();
    auto seeker = NewWindowing();
    const WindowId form = owner->OpenWindow(FormWindow("Kelvorix Framed", 300, 300));
    ASSERT_NE(form, 0u);
    owner->Show(form, ShowState::Normal);
    // Both conditions are needed: being viewable alone could be true before the window manager has
    // taken the window into its frame, and the test would then not look inside a frame at all.
    ASSERT_TRUE(PumpUntil(*owner, [&] { return Reparented(form) && Viewable(form); }))
        << "openbox did not frame the window";

    // The id found must be the client's own and not that of the frame around it. The frame is the
    // root's child here, so the search has to go below the root's direct children.
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix Framed", 0), form);
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix Framed", form), 0u);
    // Hidden (withdrawn) windows are found as well.
    owner->Show(form, ShowState::Hidden);
    // Withdrawn: the window manager hands the window back to the root.
    ASSERT_TRUE(PumpUntil(*owner, [&] { return !Viewable(form) && !Reparented(form); }));
    // A withdrawn window is a child of the root again and unmapped, so the search must depend
    // neither on a frame nor on the window being visible.
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix Framed", 0), form);
    // A title in WM_NAME alone counts too.
    const Window foreign = ForeignWindow("WM_NAME", "STRING", "Kelvorix Framed");
    // The foreign window is the newest and so on top; passing over it must still lead to the form
    // below.
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix Framed", 0), foreign);
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix Framed", foreign), form);
}

TEST_F(X11Test, TitlesAreLatin1InWmNameAndUtf8InNetWmName) {
    RequireTools({"xprop"});
    auto owner = NewWindowing();
    auto seeker = NewWindowing();
    // Titles are handed to the backend as Latin-1, where each accented letter is the single byte
    // E9. The t between the two escapes also ends the first one, as it is no hexadecimal digit.
    const std::string latin1 = "Kelvorix \xE9t\xE9";  // "Kelvorix été"
    const WindowId app = owner->OpenWindow(ApplicationWindow(latin1));
    ASSERT_NE(app, 0u);
    // In UTF-8 the byte E9 turns into the pair C3 A9, so the property holds two bytes for each
    // accented letter.
    EXPECT_NE(XProp(app, "_NET_WM_NAME").find("\"Kelvorix \xC3\xA9t\xC3\xA9\""), std::string::npos);
    EXPECT_EQ(seeker->FindWindowByTitle(latin1, 0), app);
    // The searched title is taken as Latin-1 too. The same words given as UTF-8 are different
    // characters there and must not match.
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix \xC3\xA9t\xC3\xA9", 0), 0u);

    owner->SetTitle(app, "Kelvorix");
    // The old title has to be gone from both properties. If one of them kept it, the window would
    // still be found under its former name.
    EXPECT_EQ(seeker->FindWindowByTitle(latin1, 0), 0u);
    EXPECT_EQ(seeker->FindWindowByTitle("Kelvorix", 0), app);
    // STRING is the property type for Latin-1 text, so the type that xprop names is checked along
    // with the value.
    EXPECT_NE(XProp(app, "WM_NAME").find("WM_NAME(STRING) = \"Kelvorix\""), std::string::npos);
}

// ---------------------------------------------------------------- form windows and the window manager

TEST_F(X11Test, FormCreatedMinimizedIsOneIconicTaskbarButton) {
    RequireTools({"xprop", "wmctrl"});
    // Both connections stay open: a closed client's window ids are soon given
    // out again, while the window manager may still be forgetting the old ones.
    std::vector<std::unique_ptr<Windowing>> copies;
    for (const bool inTaskbar : {true, false}) {
        SCOPED_TRACE(inTaskbar ? "in the taskbar" : "not in the taskbar");
        copies.push_back(NewWindowing());
        Windowing* windowing = copies.back().get();
        // The first copy's window is still open in the second pass, so the titles must differ. No
        // line that ends in "Kelvorix About" can be the first copy's form, which keeps the count
        // below at one.
        const std::string title = inTaskbar ? "Kelvorix" : "Kelvorix About";
        const WindowId app = windowing->OpenWindow(ApplicationWindow(title));
        const WindowId form = windowing->OpenWindow(FormWindow(title, 456, 364, inTaskbar));
        ASSERT_NE(app, 0u);
        ASSERT_NE(form, 0u);
        windowing->Show(form, ShowState::Minimized);
        // WM_STATE is written by the window manager, some time after the request. The properties
        // are read only once it is there.
        ASSERT_TRUE(PumpUntil(*windowing, [&] { return WmState(form) == IconicState; }));

        EXPECT_NE(XProp(form, "WM_STATE").find("window state: Iconic"), std::string::npos);
        EXPECT_NE(XProp(form, "WM_NAME").find("\"" + title + "\""), std::string::npos);
        EXPECT_NE(XProp(form, "_NET_WM_NAME").find("\"" + title + "\""), std::string::npos);
        EXPECT_NE(XProp(form, "WM_CLASS").find("\"kelvorix\", \"Kelvorix\""), std::string::npos);
        // The first field, 0x2, says that the decorations field is in use, and the third, 0x0,
        // asks for no decorations. A window manager that honours these hints draws no border or
        // title bar.
        EXPECT_NE(XProp(form, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0, 0x0, 0x0"), std::string::npos);
        EXPECT_NE(XProp(form, "WM_PROTOCOLS").find("WM_DELETE_WINDOW"), std::string::npos);
        // The windowing under test runs inside this process, so the owner's process id on the
        // window is the test's own.
        EXPECT_NE(XProp(form, "_NET_WM_PID").find(std::to_string(getpid())), std::string::npos);
        const std::string netState = XProp(form, "_NET_WM_STATE");
        // Comparing with !inTaskbar checks both directions: the state must be present in the pass
        // without a taskbar button and absent in the other.
        EXPECT_EQ(netState.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos, !inTaskbar) << netState;
        EXPECT_EQ(netState.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos, !inTaskbar) << netState;
        EXPECT_FALSE(Viewable(form));

        // The window manager manages the form, not the never-mapped application window.
        int lines = 0;
        std::istringstream list(Run("wmctrl -l"));
        for (std::string line; std::getline(list, line);) {
            // wmctrl prints the title last on each line, so the end of the line is compared. The
            // length is checked first, because a shorter line would make the unsigned subtraction
            // wrap around.
            if (line.size() >= title.size() && line.compare(line.size() - title.size(), title.size(), title) == 0) {
                ++lines;
                // The first column is the window id in hexadecimal, and stoul with base 16 accepts
                // its 0x prefix. It has to be the form's id, not that of the application window
                // with the same title.
                EXPECT_EQ(std::stoul(line.substr(0, line.find(' ')), nullptr, 16), form);
            }
        }
        EXPECT_EQ(lines, 1);
    }
}

TEST_F(X11Test, SkipTaskbarIsKeptWhenShownAgain) {
    RequireTools({"xprop"});
    auto windowing = NewWindowing();
    const WindowId form = windowing->OpenWindow(FormWindow("About", 100, 100, false));
    // A window manager takes _NET_WM_STATE off a window that is withdrawn. The second round
    // therefore passes only if the state is set again for the new showing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first showing" : "after hiding");
        windowing->Show(form, ShowState::Normal);
        ASSERT_TRUE(PumpUntil(*windowing, [&] { return WmState(form) == NormalState && Viewable(form); }));
        EXPECT_NE(XProp(form, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
        windowing->Show(form, ShowState::Hidden);
        // Waits until the window manager has finished hiding the window too, so that the next
        // round's Show does not meet a withdrawal that is still under way.
        ASSERT_TRUE(PumpUntil(*windowing, [&] { return !Viewable(form) && WmState(form) != NormalState; }));
    }
}

TEST_F(X11Test, FixedBoundsAreKeptByTheWindowManager) {
    auto windowing = NewWindowing();
    const WindowId form = windowing->OpenWindow(FormWindow("Kelvorix", 200, 150));
    // Two changes before the first showing, the height going from 78 back to 40. The last bounds
    // must win and replace the position 200, 150 from the spec.
    windowing->SetBounds(form, 220, 170, 112, 78);
    windowing->SetBounds(form, 220, 170, 112, 40);
    windowing->Show(form, ShowState::Normal);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(form); }));
    // The window manager may still move or resize the window just after mapping it, so the bounds
    // are read after a pause.
    Collect(*windowing, 100);
    int x = 0, y = 0;
    ScreenPosition(form, x, y);
    EXPECT_EQ(x, 220);
    EXPECT_EQ(y, 170);
    XWindowAttributes attributes{};
    XGetWindowAttributes(raw_, static_cast<Window>(form), &attributes);
    EXPECT_EQ(attributes.width, 112);
    EXPECT_EQ(attributes.height, 40);

    // Moved while shown: the window manager follows.
    windowing->SetBounds(form, 332, 170, 157, 40);
    // The position is read again in each round until the window manager has carried out the move.
    // The lambda fills the outer x and y, so y can be checked afterwards without another query.
    ASSERT_TRUE(PumpUntil(*windowing, [&] {
        ScreenPosition(form, x, y);
        return x == 332;
    }));
    XGetWindowAttributes(raw_, static_cast<Window>(form), &attributes);
    EXPECT_EQ(attributes.width, 157);
    EXPECT_EQ(y, 170);

    // Maximized: the whole screen.
    const WindowId big = windowing->OpenWindow(FormWindow("Kelvorix", 10, 10));
    windowing->Show(big, ShowState::Maximized);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(big); }));
    // Viewable can come before the window has its full size, so the size is read after a pause.
    Collect(*windowing, 100);
    XGetWindowAttributes(raw_, static_cast<Window>(big), &attributes);
    ScreenPosition(big, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // The test's screen is 1024 x 768. The maximized window must cover all of it and leave its
    // starting position of 10, 10.
    EXPECT_EQ(attributes.width, 1024);
    EXPECT_EQ(attributes.height, 768);
}

TEST_F(X11Test, ChangesMadeThroughTheDesktopAreReported) {
    RequireTools({"wmctrl", "xdotool"});
    auto windowing = NewWindowing();
    const WindowId form = windowing->OpenWindow(FormWindow("Kelvorix", 456, 364));
    windowing->Show(form, ShowState::Minimized);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return WmState(form) == IconicState; }));
    // Our own change is not reported back.
    for (const Event& event : Collect(*windowing, kQuietMs)) EXPECT_NE(event.kind, EventKind::StateChanged);

    // Waits for a change to one given state on this form. Other events, including state changes to
    // a different value, are passed over and dropped.
    auto stateChange = [&](ShowState state) {
        return WaitFor(
            *windowing,
            [&](const Event& e) { return e.kind == EventKind::StateChanged && e.window == form && e.state == state; },
            kWaitMs);
    };
    // The user restores it from the taskbar...
    Run("wmctrl -i -a " + Hex(form));
    EXPECT_TRUE(stateChange(ShowState::Normal).has_value());
    EXPECT_TRUE(Viewable(form));
    // ...and minimizes it again.
    Run("xdotool windowminimize " + Hex(form));
    EXPECT_TRUE(stateChange(ShowState::Minimized).has_value());

    // The program restores and minimizes it itself: nothing is reported.
    windowing->Show(form, ShowState::Normal);
    // The restoring has to be complete before the next request, or the two changes could overlap
    // in the window manager.
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(form) && WmState(form) == NormalState; }));
    windowing->Show(form, ShowState::Minimized);
    // On failure the message shows the state at that moment and all the window's properties; -1
    // stands for no WM_STATE at all.
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return WmState(form) == IconicState; }))
        << "WM_STATE " << WmState(form).value_or(-1) << " viewable " << Viewable(form) << "\n"
        << Run("xprop -id " + Hex(form));
    for (const Event& event : Collect(*windowing, kQuietMs)) EXPECT_NE(event.kind, EventKind::StateChanged);
}

// ---------------------------------------------------------------- input and painting

TEST_F(X11Test, LeftClickGivesPressAndReleaseAtWindowCoordinates) {
    RequireTools({"xdotool"});
    auto windowing = NewWindowing();
    const WindowId form = windowing->OpenWindow(FormWindow("Kelvorix", 200, 150));
    windowing->Show(form, ShowState::Normal);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(form); }));
    Collect(*windowing, 100);
    int left = 0, top = 0;
    // The pointer is moved in screen coordinates, so the window's real position is needed,
    // wherever the window manager has put it.
    ScreenPosition(form, left, top);

    struct Point {
        int x, y;
    };
    // The first and the last pixel of the 112 x 40 window and one point between. The corners would
    // reveal an offset of one pixel or a click lost at the edge.
    for (const Point point : {Point{0, 0}, Point{30, 10}, Point{111, 39}}) {
        SCOPED_TRACE(testing::Message() << point.x << "," << point.y);
        Run("xdotool mousemove " + std::to_string(left + point.x) + " " + std::to_string(top + point.y) + " click 1");
        std::vector<Event> clicks;
        // Press first, then release, since waiting for one kind drops the others. Both must carry
        // the same point relative to the window, not to the screen.
        for (const EventKind kind : {EventKind::ButtonPress, EventKind::ButtonRelease}) {
            const auto event = WaitForKind(*windowing, kind);
            ASSERT_TRUE(event.has_value());
            EXPECT_EQ(event->window, form);
            EXPECT_EQ(event->x, point.x);
            EXPECT_EQ(event->y, point.y);
        }
    }
    // Other buttons are not reported.
    Run("xdotool mousemove " + std::to_string(left + 5) + " " + std::to_string(top + 5) + " click 3 click 2");
    // Buttons 3 and 2 are the right and the middle one. The pointer stands inside the window at 5,
    // 5, so it is the button and not the place that keeps the clicks from being reported.
    for (const Event& event : Collect(*windowing, kQuietMs)) {
        EXPECT_NE(event.kind, EventKind::ButtonPress);
        EXPECT_NE(event.kind, EventKind::ButtonRelease);
    }
}

TEST_F(X11Test, LabelsArePaintedAndRepaintedOnExposure) {
    auto windowing = NewWindowing();
    WindowSpec spec = FormWindow("Kelvorix", 100, 100);
    // This grey differs from each colour used by the labels, so a pixel can be told apart as
    // window, fill or text.
    spec.background = 0xF0F0F0;
    const WindowId form = windowing->OpenWindow(spec);

    LabelPaint opaque;
    opaque.left = 8;
    opaque.top = 24;
    opaque.text = "[about]";
    opaque.transparent = false;
    opaque.width = 40;
    opaque.height = 13;
    opaque.background = 0x0000FF;
    opaque.color = 0x000000;
    LabelPaint transparent;
    transparent.left = 60;
    transparent.top = 2;
    transparent.text = "design";
    transparent.font.bold = true;
    transparent.color = 0xFF0000;
    transparent.background = 0x00FF00;  // must not be used: the label is transparent
    // Set before the window is shown, so the labels have to be kept and drawn when the window
    // first appears.
    windowing->SetLabels(form, {opaque, transparent});

    auto capture = [&] { return Capture(form, 112, 40); };
    auto check = [&](const Pixels& pixels) {
        // The assertion leaves only this lambda, which is enough to keep the pixel reads below
        // away from an empty image.
        ASSERT_EQ(pixels.width, 112);
        auto blue = [](std::uint32_t p) { return p == 0x0000FF; };
        // Finds black text on the blue fill. Antialiased edges mix the two colours, and the limit
        // on the blue part accepts only pixels that are mostly text. Pure blue, with 0xFF there,
        // does not pass.
        auto dark = [](std::uint32_t p) { return (p & 0xFF0000) < 0x600000 && (p & 0xFF) < 0x60; };
        auto reddish = [](std::uint32_t p) {
            // Antialiased red on the grey F0F0F0 keeps a high red part while green and blue fall
            // with the coverage: 240 * (1 - c) drops below 0xA0, or 160, once a stroke covers more
            // than a third of the pixel.
            return (p >> 16) > 0xC0 && ((p >> 8) & 0xFF) < 0xA0 && (p & 0xFF) < 0xA0;
        };
        auto green = [](std::uint32_t p) { return ((p >> 8) & 0xFF) > 0xC0 && (p >> 16) < 0x40; };
        // This point and the next lie outside both labels, so the window's own background must
        // show there.
        EXPECT_EQ(pixels.At(2, 2), 0xF0F0F0u);
        EXPECT_EQ(pixels.At(100, 38), 0xF0F0F0u);
        // The opaque label fills its rectangle and draws its text on it.
        EXPECT_GT(pixels.Count(8, 24, 40, 13, blue), 40 * 13 / 2);
        // Only a few text pixels are asked for, because the exact glyphs depend on the fonts
        // installed on the machine.
        EXPECT_GT(pixels.Count(8, 24, 40, 13, dark), 5);
        // The fill starts at column 8, so the eight columns to its left must be free of blue.
        EXPECT_EQ(pixels.Count(0, 24, 8, 13, blue), 0);
        // The transparent one draws red text straight on the window.
        EXPECT_GT(pixels.Count(60, 2, 45, 13, reddish), 5);
        // Green appears only as the transparent label's background. One green pixel anywhere would
        // mean that this background was painted after all.
        EXPECT_EQ(pixels.Count(0, 0, 112, 40, green), 0);
    };

    windowing->Show(form, ShowState::Normal);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(form); }));
    // Viewable says only that the window is mapped. The events that lead to painting still have to
    // be handled, which this pause does.
    Collect(*windowing, 200);
    check(capture());

    // Withdrawn and mapped again, the window is repainted from its labels.
    windowing->Show(form, ShowState::Hidden);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return !Viewable(form); }));
    windowing->Show(form, ShowState::Normal);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(form); }));
    Collect(*windowing, 200);
    // The server need not keep the contents of an unmapped window, so the labels are not set again
    // here and the picture must come from those the backend has kept.
    check(capture());
}

TEST_F(X11Test, TextIsMeasuredWithTheFont) {
    auto windowing = NewWindowing();
    ASSERT_TRUE(windowing->Available());
    FontSpec normal;
    FontSpec bold = normal;
    bold.bold = true;
    FontSpec small = normal;
    // A negative height gives the size of the characters in pixels, so -8 is a small face and a
    // more negative number a larger one.
    small.height = -8;

    int width = 0, height = 0;
    windowing->MeasureText(normal, "[about]", width, height);
    // The bounds are loose because the face behind the default font differs between machines. The
    // later checks compare with the measured values instead of fixed numbers.
    EXPECT_GT(width, 20);
    EXPECT_LT(width, 80);
    EXPECT_GE(height, 11);
    EXPECT_LE(height, 20);
    const int aboutWidth = width, lineHeight = height;

    windowing->MeasureText(normal, "[about][about]", width, height);
    // The width is the sum of the characters' advances, so the text written twice must be exactly
    // twice as wide, with nothing gained or lost where the two copies meet.
    EXPECT_EQ(width, 2 * aboutWidth);
    EXPECT_EQ(height, lineHeight);
    windowing->MeasureText(bold, "[about]", width, height);
    EXPECT_GT(width, aboutWidth);
    windowing->MeasureText(small, "[about]", width, height);
    EXPECT_LT(width, aboutWidth);
    EXPECT_LT(height, lineHeight);
    windowing->MeasureText(normal, "", width, height);
    // An empty text has no width but keeps the full height of a line, so the height belongs to the
    // font and not to the characters measured.
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, lineHeight);
}

// A label's font as its window paints it: the window's or its own, made
// smaller where its box asks for it.
FontSpec PaintedFont(Windowing& windowing, const FormDescription& form, const LabelDescription& label) {
    // The tests that measure and the one that paints all take their font from here, so they judge
    // the same face and size.
    const FontSpec& font = label.parentFont ? form.font : label.font;
    return label.fitToBox ? FitFontToBox(windowing, font, label.caption, label.width, label.height) : font;
}

// The player's title stands at 8, 8 in its 97 x 13 box; its bold face is made
// as small as it needs to be for the text to fit that box, and no smaller.
TEST_F(X11Test, ThePlayersTitleFitsItsBoxInTheFaceGivenForItsFont) {
    auto windowing = NewWindowing();
    ASSERT_TRUE(windowing->Available());
    const FormDescription form = PlayerWindowLayout();
    // The label is taken by position, and at() throws if there is none. The name check below
    // guards against a changed order in the layout.
    const LabelDescription& title = form.labels.at(0);
    ASSERT_EQ(title.name, "title");
    EXPECT_EQ(title.left, 8);
    EXPECT_EQ(title.top, 8);
    EXPECT_EQ(title.width, 97);
    EXPECT_EQ(title.height, 13);
    const FontSpec font = PaintedFont(*windowing, form, title);
    int width = 0, height = 0;
    windowing->MeasureText(font, title.caption, width, height);
    // Leaves the chosen size in the test log, since it depends on the fonts of the machine.
    std::printf("the title \"%s\": bold at %d pixels, %d x %d\n", title.caption.c_str(), -font.height, width, height);
    EXPECT_TRUE(font.bold);
    // Heights are negative, so they are negated to compare sizes: a font fitted from -13 to -11
    // gives 11 <= 13. Fitting may shrink the font but never enlarge it.
    EXPECT_LE(-font.height, -title.font.height);
    EXPECT_LE(width, title.width);
    EXPECT_LE(height, title.height);
    // If the font was left at its given size there is nothing to prove, because that size is the
    // upper limit.
    if (font.height != title.font.height) {
        // One size up would not fit.
        FontSpec larger = font;
        // One less is one pixel larger: -11 becomes -12. If that size fitted as well, the font
        // would have been shrunk too far.
        larger.height -= 1;
        windowing->MeasureText(larger, title.caption, width, height);
        // It is enough for one direction to overflow; the size may have been limited by the width
        // or by the height.
        EXPECT_TRUE(width > title.width || height > title.height);
    }
}

// The program's windows are fixed in size; their texts must fit them in the
// faces this machine gives for the descriptions' fonts (an interface font
// that is not installed gets a face of its widths, not a wider default).
TEST_F(X11Test, TheProgramsLabelsFitTheirWindowsInTheFacesGivenForTheirFonts) {
    auto windowing = NewWindowing();
    ASSERT_TRUE(windowing->Available());
    for (const FormDescription& form : {PlayerWindowLayout(), AboutWindowLayout()}) {
        for (const LabelDescription& label : form.labels) {
            SCOPED_TRACE(form.name + "." + label.name + " \"" + label.caption + "\"");
            int width = 0, height = 0;
            windowing->MeasureText(PaintedFont(*windowing, form, label), label.caption, width, height);
            // A label that measured 0 would pass the two limits below without showing anything.
            EXPECT_GT(width, 0);
            EXPECT_LE(label.left + width, form.clientWidth);
            // The measured height is that of a whole line, with room below the letters, so the
            // line may reach two pixels past the bottom of the client area.
            EXPECT_LE(label.top + height, form.clientHeight + 2);
        }
    }
}

// The player window's labels, each painted alone as the window paints it: no
// text touches another's, not even through a descender, except inside the
// rows and columns that their described boxes share ("design" above the
// title); and a text fitted to its box stays inside it.
TEST_F(X11Test, ThePlayerWindowsTextsKeepApart) {
    auto windowing = NewWindowing();
    ASSERT_TRUE(windowing->Available());
    const FormDescription form = PlayerWindowLayout();
    // Only this part of the form is captured and compared. Whatever a text paints beyond it is not
    // looked at.
    constexpr int kWidth = 112, kHeight = 40;  // the strip the player shows
    WindowSpec spec = FormWindow("Kelvorix", 100, 100);
    spec.background = 0xF0F0F0;
    const WindowId window = windowing->OpenWindow(spec);
    windowing->Show(window, ShowState::Normal);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(window); }));

    // The ink of each text: the pixels that differ from the window's colour.
    std::vector<std::vector<bool>> inks;
    for (const LabelDescription& label : form.labels) {
        LabelPaint paint;
        paint.left = label.left;
        paint.top = label.top;
        paint.text = label.caption;
        paint.font = PaintedFont(*windowing, form, label);
        paint.transparent = true;  // the text alone, not an opaque label's fill
        // Replaces the previous label, so each capture holds the ink of one text only. Painted
        // together, the texts could not be told apart where they meet.
        windowing->SetLabels(window, {paint});
        // Time for the repaint; without it the capture could still show the label before.
        Collect(*windowing, 200);
        const Pixels pixels = Capture(window, kWidth, kHeight);
        ASSERT_EQ(pixels.width, kWidth);
        // One flag per pixel, row by row: 112 * 40 = 4480 entries, with pixel x, y at y * kWidth +
        // x.
        std::vector<bool> ink(kWidth * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ink[static_cast<std::size_t>(y * kWidth + x)] = pixels.At(x, y) != 0xF0F0F0u;
        inks.push_back(ink);
    }
    // The right and bottom edges are exclusive: the title at left 8 with width 97 covers columns 8
    // to 104.
    auto inBox = [](const LabelDescription& label, int x, int y) {
        return x >= label.left && x < label.left + label.width && y >= label.top && y < label.top + label.height;
    };
    for (std::size_t a = 0; a < inks.size(); ++a) {
        const LabelDescription& first = form.labels[a];
        // Only a fitted text is held to its box. The others keep their font and may run past the
        // described width.
        if (first.fitToBox) {
            int outside = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    if (inks[a][static_cast<std::size_t>(y * kWidth + x)] && !inBox(first, x, y)) ++outside;
            EXPECT_EQ(outside, 0) << "\"" << first.caption << "\" outside its box";
        }
        // Starts behind a, so each pair is compared once and no text is compared with itself.
        for (std::size_t b = a + 1; b < inks.size(); ++b) {
            const LabelDescription& second = form.labels[b];
            int touching = 0;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    if (!inks[a][static_cast<std::size_t>(y * kWidth + x)]) continue;
                    // Looks at the pixel itself and its eight neighbours. Texts therefore count as
                    // touching when they overlap and also when they merely lie side by side or
                    // corner to corner.
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            // Forgiven only if both the first text's pixel and the neighbour lie
                            // inside both boxes. Ink that leaves the common area counts even when
                            // the boxes overlap elsewhere.
                            const bool shared = inBox(first, x, y) && inBox(second, x, y) && inBox(first, nx, ny) &&
                                                inBox(second, nx, ny);
                            // At the edge the neighbour can be outside the image, for example at x
                            // = -1. These checks must stay in front of the lookup in inks, which
                            // has no check of its own.
                            if (nx >= 0 && ny >= 0 && nx < kWidth && ny < kHeight && !shared &&
                                inks[b][static_cast<std::size_t>(ny * kWidth + nx)])
                                ++touching;
                        }
                    }
                }
            }
            EXPECT_EQ(touching, 0) << "\"" << form.labels[a].caption << "\" and \"" << form.labels[b].caption << "\"";
        }
    }
}

// ---------------------------------------------------------------- message boxes

TEST_F(X11Test, BoxIsACentredDialogSizedToItsText) {
    RequireTools({"xprop"});
    auto windowing = NewWindowing();
    const std::string lines[] = {"Exception EConvertError in module kelvorix.", "'x' is not a valid integer value."};
    // The line break in the text must produce two lines in the box, which is why the layout below
    // is worked out for two.
    const WindowId box = windowing->OpenBox("Application Error", lines[0] + "\n" + lines[1], BoxIcon::Error);
    ASSERT_NE(box, 0u);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(box); }));
    Collect(*windowing, 100);

    EXPECT_NE(XProp(box, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos);
    EXPECT_NE(XProp(box, "WM_NAME").find("\"Application Error\""), std::string::npos);

    int textWidth = 0, lineHeight = 0;
    for (const std::string& line : lines) {
        int width = 0;
        windowing->MeasureText(FontSpec{}, line, width, lineHeight);
        // The box has to hold its longest line, so the widest of the two measurements counts. The
        // line height comes from the font and is the same for both.
        textWidth = std::max(textWidth, width);
    }
    // The expected size comes from the same layout function, fed with the texts as measured here
    // and the test screen's 1024 x 768. This keeps the test independent of the installed fonts.
    const auto layout = linux_backend::x11::LayOutBox(textWidth, 2, lineHeight, true, 1024, 768);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(raw_, static_cast<Window>(box), &attributes), 0);
    EXPECT_EQ(attributes.width, layout.width);
    EXPECT_EQ(attributes.height, layout.height);
    EXPECT_GT(attributes.width, textWidth);
    int x = 0, y = 0;
    ScreenPosition(box, x, y);
    // Centred on the screen; the frame's title bar may push the client down a little.
    EXPECT_LE(std::abs(x + attributes.width / 2 - 512), 2);
    EXPECT_LE(std::abs(y + attributes.height / 2 - 384), 30);

    windowing->CloseBox(box);
    // Checked without waiting for events first: once CloseBox returns, the window has to be gone.
    EXPECT_FALSE(Exists(box));
}

TEST_F(X11Test, BoxShowsItsIconTextAndButton) {
    // An icon together with a test that recognises its main colour: strong red for the error, blue
    // for the information.
    struct Case {
        BoxIcon icon;
        std::function<bool(std::uint32_t)> iconColour;
    };
    const Case cases[] = {
        {BoxIcon::Error,
         [](std::uint32_t p) { return (p >> 16) > 0xB0 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60; }},
        {BoxIcon::Information, [](std::uint32_t p) { return (p & 0xFF) > 0xA0 && (p >> 16) < 0x60; }},
    };
    // The sign inside the icon has to contain pure white, so this test is exact, unlike the tests
    // for antialiased text.
    auto white = [](std::uint32_t p) { return p == 0xFFFFFF; };
    // Text is antialiased: its strokes are dark rather than all black.
    auto dark = [](std::uint32_t p) { return (p >> 16) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60; };
    auto face = [](std::uint32_t p) { return p == kButtonFace; };
    std::vector<std::unique_ptr<Windowing>> copies;  // kept open: window ids are not reused
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon == BoxIcon::Error ? "error" : "information");
        copies.push_back(NewWindowing());
        Windowing* windowing = copies.back().get();
        const WindowId box = windowing->OpenBox("Kelvorix", "A line of text", c.icon);
        ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(box); }));
        Collect(*windowing, 200);
        int textWidth = 0, lineHeight = 0;
        windowing->MeasureText(FontSpec{}, "A line of text", textWidth, lineHeight);
        const auto layout = linux_backend::x11::LayOutBox(textWidth, 1, lineHeight, true, 1024, 768);
        const Pixels pixels = Capture(box, layout.width, layout.height);
        ASSERT_EQ(pixels.width, layout.width);

        const auto& icon = layout.icon;
        const int iconArea = icon.width * icon.height;
        // The limits are shares of the icon's area, so they hold for any icon size. For 32 x 32
        // they would be 1024 / 10 = 102 coloured and 1024 / 20 = 51 white pixels.
        EXPECT_GT(pixels.Count(icon.left, icon.top, icon.width, icon.height, c.iconColour), iconArea / 10);
        EXPECT_GT(pixels.Count(icon.left, icon.top, icon.width, icon.height, white), iconArea / 20);
        // Text in black, on the face colour.
        EXPECT_GT(pixels.Count(layout.textLeft, layout.textTop, textWidth, lineHeight, dark), 10);
        // A point by the top right corner, which the icon, the text and the button leave free, so
        // it shows the bare face.
        EXPECT_EQ(pixels.At(layout.width - 2, 2), kButtonFace);
        // The button: a black frame, "OK" inside.
        const auto& b = layout.button;
        // Half way down, the button's first and last columns must be exactly black. The last
        // column is left + width - 1, so a frame drawn one pixel off fails here.
        EXPECT_EQ(pixels.At(b.left, b.top + b.height / 2), 0u);
        EXPECT_EQ(pixels.At(b.left + b.width - 1, b.top + b.height / 2), 0u);
        // Three pixels are left out on each side, hence the 6, so that the black frame is not
        // counted as text.
        EXPECT_GT(pixels.Count(b.left + 3, b.top + 3, b.width - 6, b.height - 6, dark), 5);
        // More than half of the inside must still be plain face colour, so a button that was
        // filled dark would not pass as one with text.
        EXPECT_GT(pixels.Count(b.left + 3, b.top + 3, b.width - 6, b.height - 6, face),
                  (b.width - 6) * (b.height - 6) / 2);
        windowing->CloseBox(box);
    }
}

TEST_F(X11Test, BoxIsDismissedOnceByKeysClickOrClose) {
    RequireTools({"xdotool", "wmctrl"});
    struct Case {
        const char* name;
        // Gets the box and its layout, because a click needs to know where the button is. The
        // keyboard actions ignore both and rely on the box having the focus.
        std::function<void(WindowId, const linux_backend::x11::BoxLayout&)> act;
    };
    auto key = [this](const char* name) {
        return
            [this, name](WindowId, const linux_backend::x11::BoxLayout&) { Run(std::string("xdotool key ") + name); };
    };
    const Case cases[] = {
        {"Return", key("Return")},
        {"Escape", key("Escape")},
        {"space", key("space")},
        {"click on OK",
         [this](WindowId box, const linux_backend::x11::BoxLayout& layout) {
             // The position is asked for when the click is made, since the box is placed only once
             // it is shown.
             int x = 0, y = 0;
             ScreenPosition(box, x, y);
             // The layout is relative to the box, so the button's centre is added to the box's
             // place on the screen.
             x += layout.button.left + layout.button.width / 2;
             y += layout.button.top + layout.button.height / 2;
             Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
         }},
        {"window manager close",
         [this](WindowId box, const linux_backend::x11::BoxLayout&) { Run("wmctrl -i -c " + Hex(box)); }},
    };
    std::vector<std::unique_ptr<Windowing>>
        copies;  // kept open: window ids are not reused while the window manager may still know them
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        copies.push_back(NewWindowing());
        Windowing* windowing = copies.back().get();
        const WindowId box = windowing->OpenBox("Kelvorix", "Something happened.", BoxIcon::Information);
        ASSERT_NE(box, 0u);
        // It takes the keyboard focus by itself.
        ASSERT_TRUE(PumpUntil(*windowing, [&] { return Focus() == box; })) << "the box did not take the focus";
        // Measures the text again to work out the layout that the box on the screen has, for the
        // action that needs the button.
        int textWidth = 0, lineHeight = 0;
        windowing->MeasureText(FontSpec{}, "Something happened.", textWidth, lineHeight);
        const auto layout = linux_backend::x11::LayOutBox(textWidth, 1, lineHeight, true, 1024, 768);

        // A key that does not dismiss it.
        Run("xdotool key a");
        // An ordinary letter reaches the focused box but must not close it. The keys are sent
        // without naming a window, so they go wherever the focus is.
        for (const Event& event : Collect(*windowing, 200)) EXPECT_NE(event.kind, EventKind::BoxClosed);

        c.act(box, layout);
        const auto closed = WaitForKind(*windowing, EventKind::BoxClosed);
        ASSERT_TRUE(closed.has_value());
        EXPECT_EQ(closed->window, box);
        // Only once, however often it is asked.
        c.act(box, layout);
        // The action was repeated while the box had not yet been closed by CloseBox, so a second
        // event would have had every chance to come. A caller can count on one BoxClosed per box.
        for (const Event& event : Collect(*windowing, kQuietMs)) EXPECT_NE(event.kind, EventKind::BoxClosed);
        windowing->CloseBox(box);
        // BoxClosed is the report; taking the window away is the caller's step through CloseBox.
        EXPECT_FALSE(Exists(box));
    }
}

TEST_F(X11Test, PressOnOkReleasedElsewhereDoesNotDismiss) {
    RequireTools({"xdotool"});
    auto windowing = NewWindowing();
    const WindowId box = windowing->OpenBox("Kelvorix", "Text", BoxIcon::Error);
    ASSERT_TRUE(PumpUntil(*windowing, [&] { return Viewable(box); }));
    Collect(*windowing, 100);
    int textWidth = 0, lineHeight = 0;
    windowing->MeasureText(FontSpec{}, "Text", textWidth, lineHeight);
    const auto layout = linux_backend::x11::LayOutBox(textWidth, 1, lineHeight, true, 1024, 768);
    int x = 0, y = 0;
    ScreenPosition(box, x, y);
    // Five pixels in from the button's top left corner, which is clear of the frame and surely on
    // the button.
    const std::string onButton =
        std::to_string(x + layout.button.left + 5) + " " + std::to_string(y + layout.button.top + 5);
    const std::string offButton = std::to_string(x + 4) + " " + std::to_string(y + 4);
    // Press, move and release go in one command, so the button stays down all the way from OK to
    // the corner of the box.
    Run("xdotool mousemove " + onButton + " mousedown 1 mousemove " + offButton + " mouseup 1");
    for (const Event& event : Collect(*windowing, kQuietMs)) EXPECT_NE(event.kind, EventKind::BoxClosed);
    windowing->CloseBox(box);
}

// ---------------------------------------------------------------- one connection after another

// Xft and Xrender keep state per connection, found by the address of its
// Display; a later connection often gets the address of an earlier one. Each
// connection here must start clean: fonts, painting and replies as on the first.
TEST(X11Reconnect, ConnectionsOneAfterAnotherStayIndependent) {
    // This test does not use the fixture, so it checks for the server program and starts a session
    // itself, without a window manager.
    if (!HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed; the X11 tests need it";
    XSession session;
    std::string error;
    ASSERT_TRUE(session.Start(false, error)) << error;
    setenv("DISPLAY", session.display().c_str(), 1);
    int firstWidth = -1, firstHeight = -1;
    // Stops at the first failing round, since later rounds would most likely repeat the same
    // failure up to 200 times.
    for (int round = 0; round < 200 && !testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE(testing::Message() << "connection " << round);
        // Declared inside the loop so that each connection is closed before the next one opens,
        // which gives the next Display the chance to land at the same address.
        auto windowing = NewWindowing();
        ASSERT_TRUE(windowing->Available());
        FontSpec bold;
        bold.bold = true;
        int width = 0, height = 0;
        windowing->MeasureText(bold, "[about]", width, height);
        // The first connection sets the measure. A font left over from an earlier connection would
        // show as a different width or height in a later round.
        if (round == 0) {
            firstWidth = width;
            firstHeight = height;
        }
        EXPECT_EQ(width, firstWidth);
        EXPECT_EQ(height, firstHeight);

        const WindowId form = windowing->OpenWindow(FormWindow("Kelvorix", 0, 0));
        LabelPaint label;
        label.text = "[about]";
        windowing->SetLabels(form, {label});
        windowing->Show(form, ShowState::Normal);
        // Titled differently from the form, so that the lookup at the end of the round has a
        // single match.
        ASSERT_NE(windowing->OpenBox("Notice", "text", BoxIcon::Error), 0u);
        // Kept very short because it is paid in every round: 200 times 5 ms adds up to one second.
        Collect(*windowing, 5);
        // A round trip after the painting: every reply was read whole.
        EXPECT_EQ(windowing->FindWindowByTitle("Kelvorix", 0), form);
    }
}

// ---------------------------------------------------------------- losing the display

class X11LostTest : public X11Test {
protected:
    // These tests kill the server again and again; without a window manager there is no other
    // client that reacts to it.
    bool WantWindowManager() const override { return false; }
};

TEST_F(X11LostTest, KilledServerGivesDisplayLostOnceAndNoExit) {
    // Where the broken connection is first noticed.
    enum class NoticedIn { WaitEvent, WaitingInWaitEvent, FindWindowByTitle, PostQuit, Show };
    for (const NoticedIn where : {NoticedIn::WaitEvent, NoticedIn::WaitingInWaitEvent, NoticedIn::FindWindowByTitle,
                                  NoticedIn::PostQuit, NoticedIn::Show}) {
        SCOPED_TRACE(static_cast<int>(where));
        // A null raw_ means that an earlier pass has killed the server, so a new one is started.
        // The first pass uses the one from SetUp. raw_ is not opened again here, as nothing below
        // needs it.
        if (raw_ == nullptr) {
            std::string error;
            ASSERT_TRUE(session_.Start(false, error)) << error;
            setenv("DISPLAY", session_.display().c_str(), 1);
        }
        auto windowing = NewWindowing();
        ASSERT_TRUE(windowing->Available());
        const WindowId form = windowing->OpenWindow(FormWindow("Kelvorix", 10, 10));
        windowing->Show(form, ShowState::Normal);
        const WindowId box = windowing->OpenBox("Kelvorix", "text", BoxIcon::Error);
        ASSERT_NE(box, 0u);
        Collect(*windowing, 100);

        // The test's own connection must be closed before the server dies: Xlib ends the whole
        // process by default when a connection breaks.
        if (raw_ != nullptr) XCloseDisplay(raw_);
        raw_ = nullptr;
        testing::internal::CaptureStderr();
        std::thread killer;
        if (where == NoticedIn::WaitingInWaitEvent) {
            // The server dies while WaitEvent sleeps in poll().
            killer = std::thread([this] {
                // Leaves the main thread time to get into WaitEvent, so that the loss wakes a wait
                // that is already running.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                session_.KillServer();
            });
        } else {
            session_.KillServer();
        }
        // The two WaitEvent cases do nothing here, so that the WaitEvent below is the first call
        // to meet the broken connection. In the others an ordinary call meets it first and must
        // come back without harm.
        switch (where) {
            case NoticedIn::WaitEvent:
            case NoticedIn::WaitingInWaitEvent: break;
            case NoticedIn::FindWindowByTitle: EXPECT_EQ(windowing->FindWindowByTitle("Kelvorix", 0), 0u); break;
            case NoticedIn::PostQuit: windowing->PostQuit(form); break;
            case NoticedIn::Show: windowing->Show(form, ShowState::Minimized); break;
        }
        EXPECT_TRUE(windowing->Available()) << "stays available until DisplayLost was reported";
        Event event;
        // Ten seconds is only the limit. The wait has to end by itself as soon as the loss is
        // noticed.
        const bool woke = windowing->WaitEvent(event, 2 * kWaitMs);
        // Joined before the assertion, which may leave the function: destroying a thread that is
        // still joinable would end the process.
        if (killer.joinable()) killer.join();
        ASSERT_TRUE(woke);
        EXPECT_EQ(event.kind, EventKind::DisplayLost);

        // From then on: unavailable, and every call harmless.
        EXPECT_FALSE(windowing->WaitEvent(event, 0));
        // The change comes with the delivery of DisplayLost, not with the loss itself, so a
        // program that reads its events learns of it before the calls stop working.
        EXPECT_FALSE(windowing->Available());
        EXPECT_EQ(windowing->OpenWindow(FormWindow("Kelvorix", 0, 0)), 0u);
        EXPECT_EQ(windowing->OpenBox("Kelvorix", "text", BoxIcon::Error), 0u);
        EXPECT_EQ(windowing->FindWindowByTitle("Kelvorix", 0), 0u);
        // The ids were valid before the loss, so these calls could still try to reach windows and
        // drawings of the dead connection. They must do nothing instead.
        windowing->SetLabels(form, {LabelPaint{}});
        windowing->CloseBox(box);
        windowing->DestroyWindow(form);
        int width = 0, height = 0;
        windowing->MeasureText(FontSpec{}, "abc", width, height);
        // Text is measured as if there had never been a display: 3 characters at 6 pixels make 18,
        // with a height of 13.
        EXPECT_EQ(width, 18);
        EXPECT_EQ(height, 13);
        // Destroyed while stderr is still captured, so the cleanup after a loss has to be silent
        // too.
        windowing.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// A desktop whose server ends under painted windows and an open box, with a
// window manager: whatever Xlib had last sent, and whichever call meets the
// broken connection first, the end sends nothing and the process lives on.
// Before, freeing a window's drawing after the loss crashed in Xlib.
TEST_F(X11Test, AServerThatEndsUnderPaintedWindowsLeavesNothingToCrashOn) {
    // What the backend does last while the server is alive: a lookup that waits for replies, a
    // repaint that only sends, or the handling of events.
    enum class Last { Search, Paint, Event };
    // Each case comes twice, so it is also met after the process has already been through other
    // lost connections.
    for (const Last last : {Last::Search, Last::Paint, Last::Event, Last::Search, Last::Paint, Last::Event}) {
        SCOPED_TRACE(static_cast<int>(last));
        if (raw_ == nullptr) {
            std::string error;
            // Started with the window manager, unlike in the test above, so each pass has a
            // complete desktop that ends.
            ASSERT_TRUE(session_.Start(true, error)) << error;
            setenv("DISPLAY", session_.display().c_str(), 1);
        }
        auto windowing = NewWindowing();
        ASSERT_TRUE(windowing->Available());
        const WindowId form = windowing->OpenWindow(FormWindow("Kelvorix", 10, 10));
        LabelPaint label;
        label.text = "title";
        label.width = 100;
        label.height = 20;
        windowing->SetLabels(form, {label});
        windowing->Show(form, ShowState::Normal);
        ASSERT_NE(windowing->OpenBox("Kelvorix", "text", BoxIcon::Error), 0u);
        // Time for the form and the box to be shown and painted, so that there are drawings to
        // free after the loss.
        Collect(*windowing, 300);
        switch (last) {
            case Last::Search: windowing->FindWindowByTitle("Kelvorix", 0); break;
            // A changed list of labels makes the window paint again, which leaves drawing requests
            // as the last thing sent.
            case Last::Paint: windowing->SetLabels(form, {label, label}); break;
            case Last::Event: Collect(*windowing, 20); break;
        }
        if (raw_ != nullptr) XCloseDisplay(raw_);
        raw_ = nullptr;
        session_.EndServer();
        // The first call after the end of the server. Its result is not checked; what matters is
        // that it returns.
        windowing->FindWindowByTitle("Kelvorix", 0);
        Event event;
        bool lost = false;
        // At most 20 waits of 250 ms, five seconds in all. Events that were queued before the loss
        // may come first and are passed over until DisplayLost appears.
        for (int i = 0; i < 20 && !lost; ++i) {
            if (!windowing->WaitEvent(event, 250)) continue;
            lost = event.kind == EventKind::DisplayLost;
        }
        EXPECT_TRUE(lost);
        // Here the form's and the box's drawings are freed although their connection is gone.
        // Getting past this line is the proof that the cleanup does not touch it.
        windowing.reset();
        // Clears away what is left of the session so that the next pass can start a new one. After
        // the last pass TearDown calls Stop once more.
        session_.Stop();
    }
}

}  // namespace
