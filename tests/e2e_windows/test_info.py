"""The "info" mode: the about window alone, with the default title, until a click; a newer
playing copy ends it, since the system's title search ignores case."""

from conftest import DEFAULT_TITLE, built, click_at, run_tool, wait_until, windows_path


def test_info_shows_the_about_window_alone_until_a_click(layout):
    width, height = layout.screen_size()
    copy = layout.start("info")
    left, top = (width - 157) // 2, (height - 39) // 2
    centred = (left, top, left + 157, top + 39)

    def rect(window):
        return (window["left"], window["top"], window["right"], window["bottom"])

    # The window may be seen between its mapping and its move to the centre: wait for it to settle.
    seen = []

    def shown():
        seen[:] = [w for w in layout.windows("KelvorixForm") if w["visible"]]
        return seen and all(rect(w) == centred for w in seen)

    wait_until(shown)
    assert seen, copy.stderr()
    assert len(seen) == 1
    about = seen[0]
    # The main window here, with no caption of its own; the application window, its taskbar
    # button, has the default title, made from "kelvorix.exe".
    assert about["title"] == "" and not about["iconic"]
    assert [w for w in layout.windows("KelvorixApplication", DEFAULT_TITLE) if w["visible"]]
    assert rect(about) == centred
    assert copy.running()

    click_at(left + 150, top + 5)
    assert copy.wait() == 0


def test_a_new_playing_copy_ends_an_info_copy(layout):
    copy = layout.start("info")
    assert wait_until(lambda: not copy.running() or layout.windows("KelvorixApplication", DEFAULT_TITLE)), \
        copy.stderr()
    assert copy.running(), copy.stderr()
    layout.midi()
    host = layout.start_host()
    player = layout.start("theme.mid")
    # The search for "Kelvorix" finds the window titled "kelvorix" here.
    assert copy.wait() == 0
    assert wait_until(lambda: not player.running() or layout.player_windows()), player.stderr()
    assert player.running()
    host.kill()
    assert player.wait() == 0


SW_SHOWMAXIMIZED, SW_SHOWMINNOACTIVE = 3, 7


def test_info_takes_the_start_request_of_its_starter(layout):
    """Started to be shown maximized, the about window fills the screen's work area; started
    minimized without activation, it is only a minimized button, and restoring that shows
    it in its normal state, centred."""
    width, height = layout.screen_size()
    line = f'"{windows_path(layout.exe)}" info'
    maximized = layout.start_exe(built("KELVORIX_LAUNCH"), 60000,
                                 extra_env={"KELVORIX_LAUNCH_LINE": line,
                                            "KELVORIX_LAUNCH_SHOW": str(SW_SHOWMAXIMIZED)})
    shown = wait_until(lambda: [w for w in layout.windows("KelvorixForm", "")
                                if w["visible"] and w["right"] - w["left"] > 157])
    assert shown, maximized.stderr()
    about = shown[0]
    assert not about["iconic"]
    assert about["right"] - about["left"] >= width * 3 // 4 and about["bottom"] - about["top"] >= height * 3 // 4
    click_at(width // 2, height // 2)
    assert maximized.wait() == 0

    minimized = layout.start_exe(built("KELVORIX_LAUNCH"), 60000,
                                 extra_env={"KELVORIX_LAUNCH_LINE": line,
                                            "KELVORIX_LAUNCH_SHOW": str(SW_SHOWMINNOACTIVE)})
    shown = wait_until(lambda: [w for w in layout.windows("KelvorixApplication", DEFAULT_TITLE) if w["visible"]])
    assert shown, minimized.stderr()
    assert shown[0]["iconic"]
    assert not [w for w in layout.windows("KelvorixForm", "") if w["visible"]]
    entries = wait_until(lambda: taskbar_entries(layout, DEFAULT_TITLE))
    assert entries, "no taskbar button"
    run_tool("wmctrl", "-i", "-a", hex(entries[0]))
    left, top = (width - 157) // 2, (height - 39) // 2
    centred = (left, top, left + 157, top + 39)
    restored = wait_until(lambda: [w for w in layout.windows("KelvorixForm", "")
                                   if w["visible"] and not w["iconic"]
                                   and (w["left"], w["top"], w["right"], w["bottom"]) == centred])
    assert restored, layout.windows("KelvorixForm")
    click_at(left + 150, top + 5)
    assert minimized.wait() == 0


def taskbar_entries(layout, title):
    """The desktop's managed windows titled title."""
    entries = []
    for row in run_tool("wmctrl", "-l").splitlines():
        fields = row.split(None, 3)
        if len(fields) == 4 and fields[3] == title:
            entries.append(int(fields[0], 16))
    return entries
