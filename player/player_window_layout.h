// Window description of the player window.
#pragma once

#include "platform/forms.h"

// Describes the player window: borderless, hidden and minimized at first, with four labels, a
// hidden media player and an enabled timer. PlayerWindow finds each of these parts by the name
// given here, so the names must match its constructor.
inline platform::FormDescription PlayerWindowLayout() {
    using namespace platform;
    FormDescription form;
    form.name = "player";
    form.borderStyle = BorderStyle::None;
    form.left = 901;
    form.top = 634;
    form.clientWidth = 112;
    // OpenAndPlay later sets the height to 40; the lowest label boxes end at 24 + 13 = 37 and
    // still fit.
    form.clientHeight = 78;
    form.position = Position::ScreenCenter;
    form.windowState = WindowState::Minimized;
    form.visible = false;
    form.font = {"MS Sans Serif", -11, false};
    form.pixelsPerInch = 96;

    LabelDescription title;
    title.name = "title";
    title.left = 8;
    title.top = 8;
    // Its box, between "design" above and "[about]" below: the bold face
    // is made as small as it needs to be to fit it.
    title.width = 97;
    title.height = 13;
    title.fitToBox = true;
    title.caption = "kelvorix music";
    title.parentFont = false;
    title.font = {"MS Sans Serif", -11, true};
    title.parentColor = false;
    title.colorNone = true;
    title.transparent = true;

    LabelDescription credit;
    credit.name = "credit";
    credit.left = 19;
    // This box ends at 2 + 13 = 15 and the title's starts at 8, so the two share seven rows.
    credit.top = 2;
    credit.width = 31;
    credit.height = 13;
    credit.caption = "design";
    credit.parentFont = false;
    credit.font = {"MS Sans Serif", -8, false};
    credit.transparent = true;

    LabelDescription year;
    year.name = "year";
    year.left = 56;
    year.top = 24;
    year.width = 48;
    year.height = 13;
    year.caption = "(c) 2026";
    year.transparent = true;

    LabelDescription aboutLink;
    aboutLink.name = "aboutLink";
    aboutLink.left = 8;
    aboutLink.top = 24;
    aboutLink.width = 33;
    aboutLink.height = 13;
    aboutLink.caption = "[about]";
    aboutLink.transparent = false;

    form.labels = {title, credit, year, aboutLink};

    MediaPlayerDescription music;
    music.name = "music";
    music.left = 72;
    music.top = 25;
    music.width = 29;
    music.height = 20;
    music.visible = false;
    // OpenAndPlay opens the device itself, once it has set the file name.
    music.autoOpen = false;
    music.autoRewind = true;
    music.shareable = false;
    form.mediaPlayers = {music};

    TimerDescription tick;
    tick.name = "tick";
    tick.interval = 120;
    // PlayerWindow only attaches the handler and does not start the timer, so it has to be enabled
    // here.
    tick.enabled = true;
    form.timers = {tick};
    return form;
}
