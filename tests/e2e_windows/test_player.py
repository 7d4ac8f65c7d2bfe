"""The player: its windows while a host runs (one minimized taskbar button titled
"Kelvorix", the application window's; the player window captioned "audio" and owned by it;
the about window beside the restored player window), and its end when the host's last
process ends."""

import time

from conftest import PLAYER_CAPTION, TITLE, click_at, run_tool, wait_until, x_property

WS_EX_TOOLWINDOW = 0x80
WS_EX_APPWINDOW = 0x40000


def start_playing(layout):
    layout.midi()
    host = layout.start_host()
    copy = layout.start("theme.mid")
    assert wait_until(lambda: not copy.running() or layout.player_windows()), copy.stderr()
    assert copy.running(), copy.stderr()
    return host, copy


def own_windows(layout):
    """The application window, the player window and the about window, by class."""
    windows = layout.windows()
    player = [w for w in windows if w["class"] == "KelvorixForm" and w["title"] == PLAYER_CAPTION]
    assert len(player) == 1
    pid = player[0]["pid"]
    application = [w for w in windows if w["class"] == "KelvorixApplication" and w["pid"] == pid]
    about = [w for w in windows if w["class"] == "KelvorixForm" and w["pid"] == pid and w["title"] == ""]
    assert len(application) == 1 and len(about) == 1
    return application[0], player[0], about[0]


def taskbar_entries(pid):
    """The desktop's managed windows of a process that a taskbar shows (no skip-taskbar state)."""
    entries = []
    for line in run_tool("wmctrl", "-l", "-p").splitlines():
        fields = line.split(None, 4)
        if len(fields) >= 4 and fields[2] == str(pid):
            window = int(fields[0], 16)
            if "_NET_WM_STATE_SKIP_TASKBAR" not in x_property(window, "_NET_WM_STATE"):
                entries.append((window, fields[4] if len(fields) > 4 else ""))
    return entries


def test_playing_shows_only_a_minimized_taskbar_button(layout):
    _, copy = start_playing(layout)
    application, player, about = own_windows(layout)

    # Windows side: the application window carries the title and is the one unowned
    # window, minimized; the player window and the about window are owned by it, hidden.
    assert application["title"] == TITLE and application["visible"] and application["iconic"]
    assert application["owner"] == 0 and not application["exstyle"] & WS_EX_TOOLWINDOW
    assert not player["visible"] and player["owner"] == application["hwnd"]
    assert not player["exstyle"] & WS_EX_APPWINDOW
    assert not about["visible"]
    assert about["owner"] == application["hwnd"] and about["exstyle"] & WS_EX_TOOLWINDOW

    # Desktop side: one entry for a taskbar, iconified.
    entries = wait_until(lambda: taskbar_entries(copy.proc.pid))
    assert entries is not None and len(entries) == 1, entries
    window, name = entries[0]
    assert name == TITLE
    assert wait_until(lambda: "Iconic" in x_property(window, "WM_STATE"))
    assert "_NET_WM_STATE_HIDDEN" in x_property(window, "_NET_WM_STATE")


def test_restoring_about_and_a_click_minimize_again(layout):
    _, copy = start_playing(layout)
    entries = wait_until(lambda: taskbar_entries(copy.proc.pid))
    assert entries, copy.stderr()
    window = entries[0][0]
    # The start minimizes the program once its button is there: a restore before that
    # would be undone by it.
    assert wait_until(lambda: "Iconic" in x_property(window, "WM_STATE")), copy.stderr()

    # Restoring the taskbar button shows the player window, 112 by 40, centred.
    run_tool("wmctrl", "-i", "-a", hex(window))
    width, height = layout.screen_size()
    left, top = (width - 112) // 2, (height - 40) // 2

    def rect(w):
        return (w["left"], w["top"], w["right"], w["bottom"])
    assert wait_until(lambda: own_windows(layout)[1]["visible"]
                      and rect(own_windows(layout)[1]) == (left, top, left + 112, top + 40)), own_windows(layout)
    assert not own_windows(layout)[0]["iconic"]

    # "[about]" (at 8, 24) shows the about window against its right edge, 40 high.
    click_at(left + 20, top + 30)
    assert wait_until(lambda: own_windows(layout)[2]["visible"])
    about = own_windows(layout)[2]
    assert (about["left"], about["top"], about["right"], about["bottom"]) == (left + 112, top, left + 269, top + 40)
    time.sleep(0.6)  # no double click

    # A click on the free part of the window minimizes it and hides the about window.
    click_at(left + 109, top + 38)
    assert wait_until(lambda: own_windows(layout)[0]["iconic"])
    assert not own_windows(layout)[1]["visible"]
    assert not own_windows(layout)[2]["visible"]
    assert wait_until(lambda: "Iconic" in x_property(window, "WM_STATE"))
    assert copy.running()


def test_the_end_of_the_host_ends_the_program(layout):
    host, copy = start_playing(layout)
    time.sleep(1)
    assert copy.running()
    host.kill()
    started = time.monotonic()
    assert copy.wait() == 0
    assert time.monotonic() - started < 5


def test_without_a_host_the_program_ends_before_any_window(layout):
    layout.midi()
    code, err = layout.run("theme.mid", "50", "50", debug="trace+mci,trace+winmm")
    assert code == 0, err
    assert "MCI_OPEN" not in err
    assert "SetVolume" not in err
