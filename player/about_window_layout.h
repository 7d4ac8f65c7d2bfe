// Window description of the about window.
#pragma once

#include "platform/forms.h"

// Describes a small borderless window, hidden at first, with two stacked lines of text.
// AboutWindow builds itself from the returned value and looks up both labels by the names set
// here, so a renamed label must change there too.
inline platform::FormDescription AboutWindowLayout() {
    using namespace platform;
    FormDescription form;
    form.name = "about";
    form.borderStyle = BorderStyle::None;
    form.left = 341;
    form.top = 624;
    form.clientWidth = 157;
    form.clientHeight = 39;
    form.position = Position::ScreenCenter;
    form.windowState = WindowState::Normal;
    form.visible = false;
    form.font = {"MS Sans Serif", -11, false};
    form.pixelsPerInch = 96;

    LabelDescription heading;
    heading.name = "heading";
    heading.left = 8;
    heading.top = 8;
    heading.width = 125;
    heading.height = 13;
    heading.caption = "Kelvorix background music";
    heading.transparent = true;

    LabelDescription rights;
    rights.name = "rights";
    rights.left = 8;
    // The two boxes overlap by three rows: the heading ends at 8 + 13 = 21.
    rights.top = 18;
    rights.width = 136;
    rights.height = 13;
    rights.caption = "(c) 2026 the Kelvorix team";
    rights.transparent = true;

    form.labels = {heading, rights};
    return form;
}
