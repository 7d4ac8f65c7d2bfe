// Window description of the player window Form1.
#pragma once

#include "platform/forms.h"

// Builds the description that the TForm1 constructor hands to its base class: a borderless form,
// minimized and invisible at first, with four labels, one media player and one timer. The
// constructor fetches each part by its name string, so a name changed here has to change there as
// well.
inline platform::FormDescription Form1Description() {
    using namespace platform;
    FormDescription form;
    form.name = "Form1";
    form.borderStyle = TBorderStyle::bsNone;
    form.left = 901;
    form.top = 634;
    form.clientWidth = 112;
    form.clientHeight = 78;
    form.position = TPosition::poScreenCenter;
    form.windowState = TWindowState::wsMinimized;
    form.visible = false;
    form.font = {"MS Sans Serif", -11, false};
    form.pixelsPerInch = 96;

    LabelDescription label1;
    label1.name = "Label1";
    label1.left = 8;
    label1.top = 8;
    label1.width = 97;
    label1.height = 13;
    label1.caption = "kelvorix music";
    label1.parentFont = false;
    label1.font = {"MS Sans Serif", -11, true};
    label1.parentColor = false;
    label1.colorNone = true;
    label1.transparent = true;

    LabelDescription label2;
    label2.name = "Label2";
    label2.left = 19;
    // This box covers rows 2 to 14 and so reaches into Label1's, which begins at row 8.
    label2.top = 2;
    label2.width = 31;
    label2.height = 13;
    label2.caption = "design";
    label2.parentFont = false;
    label2.font = {"MS Sans Serif", -8, false};
    label2.transparent = true;

    LabelDescription label3;
    label3.name = "Label3";
    label3.left = 56;
    label3.top = 24;
    label3.width = 48;
    label3.height = 13;
    label3.caption = "(c) 2026";
    label3.transparent = true;

    LabelDescription label4;
    label4.name = "Label4";
    label4.left = 8;
    label4.top = 24;
    label4.width = 33;
    label4.height = 13;
    label4.caption = "[about]";
    label4.transparent = false;

    form.labels = {label1, label2, label3, label4};

    MediaPlayerDescription midi;
    midi.name = "midi";
    // Columns 72 to 100 lie within Label3's box, which runs from 56 to 103; the player itself is
    // not visible.
    midi.left = 72;
    midi.top = 25;
    midi.width = 29;
    midi.height = 20;
    midi.visible = false;
    // FormCreate sets the file name first and then opens the device.
    midi.autoOpen = false;
    midi.autoRewind = true;
    midi.shareable = false;
    form.mediaPlayers = {midi};

    TimerDescription timer1;
    timer1.name = "Timer1";
    timer1.interval = 120;
    // Enabled here because TForm1 only attaches the handler and does not start the timer.
    timer1.enabled = true;
    form.timers = {timer1};
    return form;
}
