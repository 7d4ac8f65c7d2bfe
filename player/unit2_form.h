// Window description of the about window Form2.
#pragma once

#include "platform/forms.h"

// Builds the description that TForm2's constructor hands to TForm: a borderless window that starts
// hidden and holds two lines of text.
inline platform::FormDescription Form2Description() {
    using namespace platform;
    FormDescription form;
    form.name = "Form2";
    form.borderStyle = TBorderStyle::bsNone;
    form.left = 341;
    form.top = 624;
    form.clientWidth = 157;
    form.clientHeight = 39;
    form.position = TPosition::poScreenCenter;
    form.windowState = TWindowState::wsNormal;
    form.visible = false;
    form.font = {"MS Sans Serif", -11, false};
    form.pixelsPerInch = 96;

    LabelDescription label1;
    // TForm2's constructor finds both labels by name, so a rename here must be made there too.
    label1.name = "Label1";
    label1.left = 8;
    label1.top = 8;
    label1.width = 125;
    label1.height = 13;
    label1.caption = "Kelvorix background music";
    label1.transparent = true;

    LabelDescription label2;
    label2.name = "Label2";
    label2.left = 8;
    // The labels overlap by 3: Label1 ends at 8 + 13 = 21 and this one starts at 18. Both are
    // marked transparent.
    label2.top = 18;
    label2.width = 136;
    label2.height = 13;
    label2.caption = "(c) 2026 the Kelvorix team";
    label2.transparent = true;

    form.labels = {label1, label2};
    return form;
}
