// The application object's message loop, terminate request and boxes.
#include <gtest/gtest.h>

#include "fake/fake_backend.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/forms.h"
#include "player/player_window_layout.h"

namespace {

// Runs each body inside the fake backend with no command line arguments and passes on the exit
// code.
class ApplicationTest : public ::testing::Test {
protected:
    int Run(const std::function<void(platform::Application&)>& body) { return fb.RunWith({}, body); }
    fake::FakeBackend fb;
};

TEST_F(ApplicationTest, TerminateOnlyPostsTheQuitMessage) {
    Run([](platform::Application& application) {
        application.Terminate();
        // Not yet: the quit message is only queued, and takes effect when ProcessMessages reaches
        // it.
        EXPECT_FALSE(application.Terminated());
        application.ProcessMessages();
        EXPECT_TRUE(application.Terminated());
    });
}

TEST_F(ApplicationTest, ALoopRunAfterTerminationEndsAfterItsFirstMessage) {
    platform::TimerDescription description;
    description.interval = 120;
    int ticks = 0;
    Run([&](platform::Application& application) {
        platform::Timer timer(description);
        timer.OnTimer = [&] { ++ticks; };
        timer.SetEnabled(true);
        application.Terminate();
        application.ProcessMessages();
        // The quit message is already consumed, so nothing ends this loop until the timer's tick
        // arrives. It handles that one message and only then sees the termination; the second Run
        // does the same, hence 1 and then 2.
        application.Run();
        EXPECT_EQ(ticks, 1);
        application.Run();
        EXPECT_EQ(ticks, 2);
    });
}

// Dispatch catches the error and shows its message, so the body returns normally and the exit code
// is 0. The cases turn on the last character: 'c' (99) and '7' (55) lie above '.' (46) and get a
// full stop, '!' (33) does not, and an empty message stays empty.
TEST_F(ApplicationTest, HandlerErrorsAreShownWithAFullStopAndTheProgramGoesOn) {
    struct Case {
        std::string message, shown;
    } cases[] = {
        {"abc", "abc."},  {"abc.", "abc."},
        {"abc!", "abc!"},  // sorts before "."
        {"", ""},         {"ends in a digit 7", "ends in a digit 7."},
    };
    for (const Case& c : cases) {
        // Otherwise the boxes of earlier cases would be in the list too.
        fb.calls.clear();
        EXPECT_EQ(Run([&](platform::Application& application) {
                      application.Dispatch([&] { throw platform::EMCIDeviceError(c.message); });
                  }),
                  0);
        // The box's caption is the default title of "kelvorix".
        EXPECT_EQ(fb.CallsStartingWith("Box"), std::vector<std::string>{"Box kelvorix: " + c.shown});
    }
}

TEST_F(ApplicationTest, AQuitMessageFromAnotherCopyEndsABox) {
    fb.win().boxDismissAfterMs = -1;
    platform::Event quit;
    quit.kind = fake::EventKind::Quit;
    fb.win().Schedule(300, quit);
    Run([](platform::Application& application) {
        application.ShowBox("text", "caption", platform::BoxIcon::None);
        EXPECT_TRUE(application.Terminated());
    });
    // The clock stands at the time the quit message was scheduled for, so that message ended the
    // box.
    EXPECT_EQ(fb.sys().now, 300);
}

TEST_F(ApplicationTest, WithoutADisplayBoxesOnlyWriteToStandardError) {
    fb.win().available = false;
    Run([](platform::Application& application) {
        // The line break becomes a space, so that the caption and text make one line of
        // diagnostics.
        EXPECT_EQ(application.ShowBox("two\nlines", "caption", platform::BoxIcon::None), platform::BoxAnswer::Ok);
    });
    EXPECT_EQ(fb.sys().diagnostics, std::vector<std::string>{"caption: two lines"});
    EXPECT_TRUE(fb.CallsStartingWith("Box").empty());
}

TEST_F(ApplicationTest, LosingTheDisplayEndsTheLoop) {
    platform::Event lost;
    lost.kind = fake::EventKind::DisplayLost;
    fb.win().Schedule(500, lost);
    Run([](platform::Application& application) {
        // Ticks at 120, 240, 360 and 480 ms keep the loop busy. 500 falls between two of them, so
        // a clock at exactly 500 shows that the lost display ended it and not a tick.
        platform::Timer timer(platform::TimerDescription{"t", 120, true});
        timer.SetEnabled(true);
        application.Run();
    });
    EXPECT_EQ(fb.sys().now, 500);
}

TEST(CommandLineTest, EmptyElementsAreDroppedAndAnIndexOutOfRangeReadsAsEmpty) {
    // Empty elements go before the numbering, so "80", given fourth, is Arg(2). Arg(0) is the
    // executable and is not part of the count.
    const platform::CommandLine commandLine("/games/quest/music/kelvorix", {"", "theme.mid", "", "80"});
    EXPECT_EQ(commandLine.Count(), 2);
    EXPECT_EQ(commandLine.Arg(0), "/games/quest/music/kelvorix");
    EXPECT_EQ(commandLine.Arg(1), "theme.mid");
    EXPECT_EQ(commandLine.Arg(2), "80");
    for (const int outside : {3, 4, -1, 1000}) EXPECT_EQ(commandLine.Arg(outside), "") << outside;
}

TEST(CommandLineTest, IsReadFromTheInstalledBackend) {
    fake::FakeBackend fb;
    fb.sys().executable = "/k/kelvorix";
    // A value the count cannot have, so the test fails if the body never runs.
    int count = -1;
    std::string first;
    fb.RunWith({"info", "", "x"}, [&](platform::Application&) {
        const platform::CommandLine commandLine = platform::CommandLine::FromSystem();
        count = commandLine.Count();
        first = commandLine.Arg(0) + " " + commandLine.Arg(1) + " " + commandLine.Arg(2);
    });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(first, "/k/kelvorix info x");
}

// A label whose text would not fit its box in this system's face is painted
// in the largest size of the face that fits; one that fits keeps its font.
TEST_F(ApplicationTest, ALabelFittedToItsBoxTakesTheLargestSizeThatFits) {
    // Installed by hand because this test builds its form outside Run; the call with nullptr at
    // the end takes the backend out again before the fixture destroys it.
    platform::InstallBackend(&fb);
    // A face 2/3 of its size wide per character and 3 pixels taller than its size.
    fb.win().measure = [](const platform::FontSpec& font, const std::string& text, int& width, int& height) {
        // Sizes are stored as negative heights, so -11 is size 11. The division drops the
        // fraction: 14 characters at 11 give 308 / 3 = 102.
        const int size = -font.height;
        width = static_cast<int>(text.size()) * size * 2 / 3;
        height = size + 3;
    };
    const platform::FontSpec bold{"MS Sans Serif", -11, true};
    struct Case {
        const char* text;
        int width, height;
        // The size expected. In the last case even 6 is 9 rows high in a box of 7, and it is still
        // the answer.
        int size;
    } cases[] = {
        {"kelvorix music", 97, 13, 10},  // 102 x 14 at 11, 93 x 13 at 10
        {"kelvorix", 97, 13, 10},        // as wide as it likes, but 14 rows high at 11
        {"kelvorix", 97, 14, 11},        // fits as it is
        {"kelvorix music", 97, 7, 6},    // nothing fits: the smallest size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const platform::FontSpec fitted = platform::FitFontToBox(fb.win(), bold, c.text, c.width, c.height);
        EXPECT_EQ(fitted.height, -c.size);
        EXPECT_TRUE(fitted.bold);
        EXPECT_EQ(fitted.name, "MS Sans Serif");
    }

    // The player's title, painted in the fitted size at its described place.
    struct Player : platform::Form {
        // Built from the real layout, so the expected position comes from there.
        Player() : Form(PlayerWindowLayout()) {}
        platform::Label* Title() { return FindLabel("title"); }
    } player;
    const platform::LabelPaint paint = player.Title()->Paint();
    EXPECT_EQ(paint.left, 8);
    EXPECT_EQ(paint.top, 8);
    EXPECT_EQ(paint.font.height, -10);
    // The width follows the fitted font: 14 characters at size 10 measure 280 / 3 = 93.
    EXPECT_EQ(player.Title()->Width(), 93);
    platform::InstallBackend(nullptr);
}

}  // namespace
