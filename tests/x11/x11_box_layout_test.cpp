// The message box's layout and text splitting, without a display.
// GoogleTest first: Xlib defines Bool as a macro.
#include <gtest/gtest.h>

#include "platform/linux/windowing/x11_box_windows.h"

namespace {

using platform::linux_backend::x11::BoxLayout;
using platform::linux_backend::x11::BoxRect;
using platform::linux_backend::x11::LayOutBox;
using platform::linux_backend::x11::SplitLines;

// Touching edges count as inside: a rectangle of left 10 and width 90 fits a width of 100, one of
// width 91 does not.
bool Inside(const BoxRect& inner, int width, int height) {
    return inner.left >= 0 && inner.top >= 0 && inner.left + inner.width <= width && inner.top + inner.height <= height;
}

// A newline separates lines and does not end them, so n newlines give n + 1 lines: "" gives one
// empty line and "one\n" gives two. A carriage return before the newline is dropped with it, while
// a tab stays in its line.
TEST(BoxLines, SplitOnNewlinesOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\r\ntwo", {"one", "two"}},
        {"one\n", {"one", ""}},
        {"\n\nthree", {"", "", "three"}},
        {"tab\tstays", {"tab\tstays"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << "text: " << c.text;
}

TEST(BoxLayout, EverythingFitsWithoutOverlap) {
    struct Case {
        int textWidth, lines, lineHeight;
        bool icon;
    };
    const Case cases[] = {
        {0, 1, 13, false}, {40, 1, 13, true}, {300, 1, 13, true}, {300, 6, 13, true}, {120, 2, 17, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.textWidth << " lines " << c.lines << " icon " << c.icon);
        // The last two arguments are the screen's size, as in the 800 by 600 case below. Zeros set
        // no bound here, since the box must still hold text 300 wide.
        const BoxLayout layout = LayOutBox(c.textWidth, c.lines, c.lineHeight, c.icon, 0, 0);
        // The layout gives only the text's corner, so its size comes from the input: 6 lines of 13
        // make 78.
        const BoxRect text{layout.textLeft, layout.textTop, c.textWidth, c.lines * c.lineHeight};
        EXPECT_TRUE(Inside(text, layout.width, layout.height));
        EXPECT_TRUE(Inside(layout.button, layout.width, layout.height));
        // The text ends above the button and keeps a margin on the right.
        EXPECT_LT(text.top + text.height, layout.button.top);
        EXPECT_LE(text.left + text.width, layout.width - 8);
        // The button stands in the middle.
        EXPECT_LE(std::abs(layout.button.left * 2 + layout.button.width - layout.width), 1);
        if (c.icon) {
            EXPECT_TRUE(Inside(layout.icon, layout.width, layout.height));
            EXPECT_LT(layout.icon.left + layout.icon.width, text.left);
            EXPECT_LT(layout.icon.top + layout.icon.height, layout.button.top);
        } else {
            // Without an icon only its width is fixed, at 0; its position is left open.
            EXPECT_EQ(layout.icon.width, 0);
        }
    }
}

TEST(BoxLayout, ScreenBoundsTheBox) {
    // The text is 5000 wide and 200 * 13 = 2600 high, more than the screen in both directions, so
    // the box takes exactly the screen's size.
    const BoxLayout layout = LayOutBox(5000, 200, 13, true, 800, 600);
    EXPECT_EQ(layout.width, 800);
    EXPECT_EQ(layout.height, 600);
    // Text this large cannot fit, so only the button is held to the bounds.
    EXPECT_TRUE(Inside(layout.button, layout.width, layout.height));
}

}  // namespace
