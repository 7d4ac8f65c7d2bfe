// The application object's message loop, terminate request and boxes.
#include <gtest/gtest.h>

#include "fake/fake_backend.h"
#include "platform/application.h"
#include "platform/errors.h"

namespace {

using platform::Application;

class ApplicationTest : public ::testing::Test {
protected:
    int Run(const std::function<void()>& body) { return fb.RunWith({}, body); }
    fake::FakeBackend fb;
};

TEST_F(ApplicationTest, TerminateOnlyPostsTheQuitMessage) {
    Run([] {
        Application->Terminate();
        EXPECT_FALSE(Application->Terminated());
        Application->ProcessMessages();
        EXPECT_TRUE(Application->Terminated());
    });
}

TEST_F(ApplicationTest, ALoopRunAfterTerminationEndsAfterItsFirstMessage) {
    platform::TimerDescription description;
    description.interval = 120;
    int ticks = 0;
    Run([&] {
        platform::TTimer timer(description);
        timer.OnTimer = [&](platform::TObject*) { ++ticks; };
        timer.SetEnabled(true);
        Application->Terminate();
        Application->ProcessMessages();
        Application->Run();
        EXPECT_EQ(ticks, 1);
        Application->Run();
        EXPECT_EQ(ticks, 2);
    });
}

TEST_F(ApplicationTest, HandlerErrorsAreShownWithAFullStopAndTheProgramGoesOn) {
    struct Case {
        std::string message, shown;
    } cases[] = {
        {"abc", "abc."},
        {"abc.", "abc."},
        {"abc!", "abc!"},  // sorts before "."
        {"", ""},
        {"ends in a digit 7", "ends in a digit 7."},
    };
    for (const Case& c : cases) {
        fb.calls.clear();
        EXPECT_EQ(Run([&] {
                      Application->Dispatch([&](platform::TObject*) { throw platform::EMCIDeviceError(c.message); },
                                            nullptr);
                  }),
                  0);
        EXPECT_EQ(fb.CallsStartingWith("Box"), std::vector<std::string>{"Box Kelvorix: " + c.shown});
    }
}

TEST_F(ApplicationTest, AQuitMessageFromAnotherCopyEndsABox) {
    fb.win().boxDismissAfterMs = -1;
    platform::Event quit;
    quit.kind = fake::EventKind::Quit;
    fb.win().Schedule(300, quit);
    Run([] {
        Application->MessageBox("text", "caption", platform::MB_OK);
        EXPECT_TRUE(Application->Terminated());
    });
    EXPECT_EQ(fb.sys().now, 300);
}

TEST_F(ApplicationTest, WithoutADisplayBoxesOnlyWriteToStandardError) {
    fb.win().available = false;
    Run([] { EXPECT_EQ(Application->MessageBox("two\nlines", "caption", platform::MB_OK), platform::IDOK); });
    EXPECT_EQ(fb.sys().diagnostics, std::vector<std::string>{"caption: two lines"});
    EXPECT_TRUE(fb.CallsStartingWith("Box").empty());
}

TEST_F(ApplicationTest, LosingTheDisplayEndsTheLoop) {
    platform::Event lost;
    lost.kind = fake::EventKind::DisplayLost;
    fb.win().Schedule(500, lost);
    Run([] {
        platform::TTimer timer(platform::TimerDescription{"t", 120, true});
        timer.SetEnabled(true);
        Application->Run();
    });
    EXPECT_EQ(fb.sys().now, 500);
}

}  // namespace
