// What every Windowing keeps: waiting, the quit message of another copy, the
// title search, the program's own changes of its windows, text extents and
// boxes; and a windowing without a display that does nothing.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "contract/contract.h"

namespace contract {
namespace {

using namespace platform;

// Enough for a loaded machine; on the fake it is virtual time.
constexpr int kWaitMs = 5000;
// How long to listen for events that must not come.
constexpr int kQuietMs = 400;

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

WindowSpec ApplicationSpec(const std::string& title) {
    WindowSpec spec;
    spec.title = title;
    spec.applicationWindow = true;
    spec.width = spec.height = 1;
    return spec;
}

WindowSpec FormSpec(const std::string& title) {
    WindowSpec spec;
    spec.title = title;
    spec.left = 40;
    spec.top = 30;
    spec.width = 112;
    spec.height = 40;
    return spec;
}

// Every event that comes within `ms` (bounded in number). A wait that ends
// without an event counts its whole timeout, so that the bound holds on the
// fake's virtual clock as well as on the real one.
std::vector<Event> Collect(Windowing& windowing, int ms) {
    std::vector<Event> events;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Event event;
    for (int idle = 0; idle < ms && events.size() < 1000 && std::chrono::steady_clock::now() < until;) {
        if (windowing.WaitEvent(event, 50)) {
            events.push_back(event);
        } else {
            idle += 50;
        }
    }
    return events;
}

// The first event of `kind`, waiting up to kWaitMs of the windowing's own time
// (each wait is 50 ms, so the bound holds on the fake's virtual clock too).
bool WaitForKind(Windowing& windowing, EventKind kind, Event& found) {
    for (int waited = 0; waited < kWaitMs; waited += 50) {
        if (windowing.WaitEvent(found, 50) && found.kind == kind) return true;
    }
    return false;
}

std::vector<Event> OfKind(const std::vector<Event>& events, EventKind kind) {
    std::vector<Event> found;
    for (const Event& event : events) {
        if (event.kind == kind) found.push_back(event);
    }
    return found;
}

// Every window that the search gives for `title`, in its order (bounded).
std::vector<WindowId> FindAll(Windowing& windowing, const std::string& title) {
    std::vector<WindowId> found;
    for (WindowId after = 0; found.size() < 100;) {
        after = windowing.FindWindowByTitle(title, after);
        if (after == 0) break;
        found.push_back(after);
    }
    return found;
}

TEST_P(WindowingContract, WaitingWithNothingQueuedTimesOut) {
    Windowing& w = subject().windowing();
    ASSERT_TRUE(w.Available());
    Event event;
    EXPECT_FALSE(w.WaitEvent(event, 0));
    EXPECT_FALSE(w.WaitEvent(event, 30));
}

TEST_P(WindowingContract, TheQuitMessageToAnyOfOurWindowsIsTakenAsQuitForThatWindow) {
    Windowing& w = subject().windowing();
    const std::string title = subject().UniqueTitle(TestName());
    const WindowId application = w.OpenWindow(ApplicationSpec(title));
    const WindowId form = w.OpenWindow(FormSpec(title));
    ASSERT_NE(application, 0u);
    ASSERT_NE(form, 0u);
    for (WindowId target : {application, form}) {
        SCOPED_TRACE(target == application ? "the application window" : "a form");
        w.PostQuit(target);
        Event quit;
        ASSERT_TRUE(WaitForKind(w, EventKind::Quit, quit));
        EXPECT_EQ(quit.window, target);
    }
    EXPECT_TRUE(OfKind(Collect(w, kQuietMs), EventKind::Quit).empty()) << "each quit comes once";
}

TEST_P(WindowingContract, EveryWindowWithTheTitleIsFoundOnceShownOrNot) {
    Windowing& w = subject().windowing();
    const std::string title = subject().UniqueTitle(TestName());
    const WindowId application = w.OpenWindow(ApplicationSpec(title));
    const WindowId form = w.OpenWindow(FormSpec(title));
    ASSERT_NE(application, 0u);
    ASSERT_NE(form, 0u);
    // The search walks the stacking order as it stands at each call: let the desktop settle first.
    Collect(w, kQuietMs);

    const std::vector<WindowId> found = FindAll(w, title);
    EXPECT_EQ(std::set<WindowId>(found.begin(), found.end()), (std::set<WindowId>{application, form}));
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(w.FindWindowByTitle(title + " not", 0), 0u);
    EXPECT_EQ(w.FindWindowByTitle(title.substr(0, title.size() - 1), 0), 0u) << "a title is matched whole";

    // Once the desktop has taken the window in (a window manager puts a frame around it).
    w.Show(form, ShowState::Minimized);
    Collect(w, kQuietMs);
    EXPECT_EQ(FindAll(w, title).size(), 2u) << "a shown window is found as a hidden one";
}

TEST_P(WindowingContract, ANewTitleIsFoundAndTheOldOneNoLongerNorAWindowThatIsGone) {
    Windowing& w = subject().windowing();
    const std::string title = subject().UniqueTitle(TestName());
    const WindowId application = w.OpenWindow(ApplicationSpec(title));
    const WindowId form = w.OpenWindow(FormSpec(title));
    ASSERT_NE(application, 0u);
    ASSERT_NE(form, 0u);

    w.SetTitle(form, title + " renamed");
    EXPECT_EQ(FindAll(w, title), (std::vector<WindowId>{application}));
    EXPECT_EQ(FindAll(w, title + " renamed"), (std::vector<WindowId>{form}));

    w.DestroyWindow(application);
    Collect(w, 100);
    EXPECT_EQ(w.FindWindowByTitle(title, 0), 0u);
    // Posting to a window that is gone is harmless.
    w.PostQuit(application);
    EXPECT_TRUE(OfKind(Collect(w, kQuietMs), EventKind::Quit).empty());
}

TEST_P(WindowingContract, TheProgramsOwnChangesOfItsWindowsAreNotReportedBack) {
    Windowing& w = subject().windowing();
    const std::string title = subject().UniqueTitle(TestName());
    w.OpenWindow(ApplicationSpec(title));
    const WindowId form = w.OpenWindow(FormSpec(title));
    ASSERT_NE(form, 0u);

    w.SetBounds(form, 50, 60, 112, 40);
    w.Show(form, ShowState::Minimized);
    std::vector<Event> events = Collect(w, kQuietMs);
    EXPECT_TRUE(OfKind(events, EventKind::StateChanged).empty());
    EXPECT_TRUE(OfKind(events, EventKind::Quit).empty());
    EXPECT_TRUE(OfKind(events, EventKind::BoxClosed).empty());
    EXPECT_TRUE(OfKind(events, EventKind::ButtonPress).empty());
}

TEST_P(WindowingContract, TextExtentsGrowWithTheTextAndKeepOneHeightInAFont) {
    Windowing& w = subject().windowing();
    int plain = 0, height = 0, longer = 0, longerHeight = 0, bold = 0, boldHeight = 0;
    FontSpec font;
    w.MeasureText(font, "[about]", plain, height);
    w.MeasureText(font, "[about] [about]", longer, longerHeight);
    font.bold = true;
    w.MeasureText(font, "[about]", bold, boldHeight);
    EXPECT_GT(plain, 10);
    EXPECT_GE(height, 10);
    EXPECT_LE(height, 20);
    EXPECT_GT(longer, plain);
    EXPECT_EQ(longerHeight, height);
    EXPECT_GE(bold, plain);
}

TEST_P(WindowingContract, ABoxIsAWindowOfItsOwnThatNobodyDismissedGivesNoBoxClosed) {
    Windowing& w = subject().windowing();
    const std::string title = subject().UniqueTitle(TestName());
    const WindowId application = w.OpenWindow(ApplicationSpec(title));
    ASSERT_NE(application, 0u);
    const WindowId box = w.OpenBox("error", "Access is denied", BoxIcon::Error);
    ASSERT_NE(box, 0u);
    EXPECT_NE(box, application);
    EXPECT_TRUE(OfKind(Collect(w, kQuietMs), EventKind::BoxClosed).empty());
    w.CloseBox(box);
    EXPECT_TRUE(OfKind(Collect(w, kQuietMs), EventKind::BoxClosed).empty()) << "closing is not a dismissal";
}

}  // namespace

TEST_P(UnavailableWindowingContract, EveryCallIsHarmlessAndMakesNothing) {
    Windowing& w = subject().windowing();
    EXPECT_FALSE(w.Available());
    EXPECT_FALSE(w.Available());
    EXPECT_EQ(w.OpenWindow(FormSpec("Kelvorix")), 0u);
    EXPECT_EQ(w.OpenWindow(ApplicationSpec("Kelvorix")), 0u);
    EXPECT_EQ(w.OpenBox("Kelvorix", "text", BoxIcon::Error), 0u);
    EXPECT_EQ(w.FindWindowByTitle("Kelvorix", 0), 0u);
    w.PostQuit(42);
    w.Show(42, ShowState::Minimized);
    w.SetLabels(42, {LabelPaint{}});
    w.SetTitle(42, "Kelvorix");
    w.CloseBox(42);
    w.DestroyWindow(42);
    Event event;
    EXPECT_FALSE(w.WaitEvent(event, 50));
}

}  // namespace contract
