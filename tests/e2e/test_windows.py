"""The windows of the real binary on an EWMH desktop: the one iconified taskbar entry of a
playing copy, restoring and minimizing the player window, "[about]" and the about window
beside it, and the "info" mode."""

import pytest

from conftest import (managed_windows, make_midi, net_wm_state, screen_size, still_running_after,
                      taskbar_entries, viewable_windows_of, wait_exit, wait_until, window_info,
                      window_property, windows_of, wm_state, run_tool)

PLAYER_SIZE = (112, 40)
ABOUT_SIZE = (157, 39)
# Points of the player window, relative to its top left corner: "[about]" (the about link at 8, 24,
# 33 x 13), and spots whose click minimizes the window: its free area and the other labels.
ABOUT_LABEL = (20, 30)
MINIMIZING_SPOTS = [
    # (id, x, y)
    ("free-area", 4, 36),
    ("credit-line", 70, 14),  # the title at 8, 8, 97 x 13, right of the credit
    ("design", 24, 4),  # the credit at 19, 2, 31 x 13, above the title
    ("rights", 60, 30),  # the year at 56, 24, 48 x 13
]


class Player:
    """A playing copy with its host, and its player window as the window manager has it."""

    def __init__(self, layout, mkmidi):
        make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
        layout.start_host(seconds=120)
        self.proc = layout.spawn("theme.mid", "nil", "nil", env={"KELVORIX_AUDIO": "null"})
        found = wait_until(self.managed_titled_windows)
        if not found:
            pytest.fail(f"no managed window of the playing copy (exit {self.proc.poll()})")
        assert len(found) == 1, found
        self.window = found[0]

    def managed_titled_windows(self):
        ours = set(windows_of(self.proc.pid))
        return [w for w, _, title in managed_windows() if title == "Kelvorix" and w in ours]

    def info(self):
        return window_info(self.window)

    def shown(self):
        """The player window's geometry while it is on the screen in its normal state."""
        info = self.info()
        return info if info and info.viewable and wm_state(self.window) == "Normal" else None

    def iconic(self):
        info = self.info()
        return wm_state(self.window) == "Iconic" and "_NET_WM_STATE_HIDDEN" in net_wm_state(self.window) \
            and not (info and info.viewable)

    def wait_iconic(self):
        return wait_until(self.iconic)

    def restore(self):
        """Restores the iconified player window, as a click on its taskbar entry does."""
        assert self.wait_iconic(), "the player window is not iconified"
        run_tool("wmctrl", "-i", "-a", hex(self.window))
        info = wait_until(self.shown)
        assert info, "the player window did not come back"
        return info

    def other_viewable(self):
        """The viewable windows of the copy besides the player window."""
        return [w for w in viewable_windows_of(self.proc.pid) if w.id != self.window]

    def wait_about(self, shown):
        """The about window once it is shown (shown=True), or [] once none is (shown=False)."""
        if shown:
            found = wait_until(self.other_viewable)
            assert found and len(found) == 1, f"not one about window: {found}"
            return found[0]
        assert wait_until(lambda: not self.other_viewable()), "the about window stayed"
        return None


@pytest.fixture
def player(layout, mkmidi, display):
    copy = Player(layout, mkmidi)
    yield copy
    assert copy.proc.poll() is None, "the playing copy ended during the test"


def centred(size):
    width, height = screen_size()
    return max(0, (width - size[0]) // 2), max(0, (height - size[1]) // 2)


# ---------------------------------------------------------------- at start


def test_playing_copy_shows_one_iconified_taskbar_entry_and_nothing_else(player):
    assert player.wait_iconic(), \
        f"the player window is not iconified: {wm_state(player.window)} {net_wm_state(player.window)}"
    assert "Initial state is Iconic State" in window_property(player.window, "WM_HINTS")
    ours = set(windows_of(player.proc.pid))
    entries = [(w, title) for w, title in taskbar_entries() if w in ours]
    assert entries == [(player.window, "Kelvorix")]
    # Nothing of the copy is on the screen: no about window, no other window.
    assert viewable_windows_of(player.proc.pid) == []
    assert still_running_after(player.proc, 0.5)
    assert viewable_windows_of(player.proc.pid) == []


def test_player_window_carries_the_icon_at_three_sizes(player):
    # As numbers: each size's width and height, then its pixels as 0xAARRGGBB.
    text = run_tool("xprop", "-id", hex(player.window), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
    assert "=" in text, text
    values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
    sizes, at = [], 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        pixels = values[at + 2:at + 2 + width * height]
        assert len(pixels) == width * height, "a size with fewer pixels than it says"
        sizes.append((width, height))
        # The corners are see-through, the middle is drawn: a shape, not a square.
        assert pixels[0] >> 24 == 0 and pixels[width * (height // 2) + width // 2] >> 24 == 0xFF
        at += 2 + width * height
    assert sizes == [(16, 16), (32, 32), (48, 48)]


# ---------------------------------------------------------------- restore and minimize


def test_restored_player_window_is_a_borderless_centred_strip(player):
    info = player.restore()
    assert (info.width, info.height) == PLAYER_SIZE
    assert (info.x, info.y) == centred(PLAYER_SIZE)
    # No frame around it: the window manager draws no decorations.
    extents = window_property(player.window, "_NET_FRAME_EXTENTS")
    assert "not found" in extents or extents.endswith("= 0, 0, 0, 0"), extents
    assert player.other_viewable() == []


@pytest.mark.parametrize("x,y", [c[1:] for c in MINIMIZING_SPOTS], ids=[c[0] for c in MINIMIZING_SPOTS])
def test_click_on_the_player_window_minimizes_it_again(player, pointer, x, y):
    info = player.restore()
    pointer.click(info.x + x, info.y + y)
    assert player.wait_iconic(), "the player window stayed after the click"
    # Restored once more it stands where it stood.
    again = player.restore()
    assert (again.x, again.y, again.width, again.height) == (info.x, info.y, info.width, info.height)
    pointer.click(again.x + x, again.y + y)
    assert player.wait_iconic(), "the second click did not minimize it"


# ---------------------------------------------------------------- "[about]"


def test_about_label_shows_the_about_window_beside_the_player_window_and_hides_it(player, pointer):
    info = player.restore()
    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1])
    about = player.wait_about(shown=True)
    assert (about.x, about.y) == (info.x + info.width, info.y)
    assert (about.width, about.height) == (ABOUT_SIZE[0], info.height)
    assert "_NET_WM_STATE_SKIP_TASKBAR" in net_wm_state(about.id)
    assert [w for w, _ in taskbar_entries() if w in windows_of(player.proc.pid)] == [player.window]
    # The player window is unchanged by it.
    assert player.info() == info

    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1])
    player.wait_about(shown=False)
    assert player.info().viewable
    # Its height stays that of the player window while it is hidden.
    assert window_info(about.id).height == info.height


def test_about_window_goes_beside_the_player_window_wherever_that_now_stands(player, pointer):
    info = player.restore()
    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1])
    player.wait_about(shown=True)
    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1])
    player.wait_about(shown=False)
    # The window manager moves the player window (as a user's move would).
    run_tool("wmctrl", "-i", "-r", hex(player.window), "-e", "0,100,120,-1,-1")
    moved = wait_until(lambda: (lambda i: i if i and (i.x, i.y) == (100, 120) else None)(player.shown()))
    assert moved, f"the window manager did not move the player window: {player.info()}"
    pointer.click(moved.x + ABOUT_LABEL[0], moved.y + ABOUT_LABEL[1])
    about = player.wait_about(shown=True)
    assert (about.x, about.y, about.width, about.height) == (100 + PLAYER_SIZE[0], 120, ABOUT_SIZE[0],
                                                             PLAYER_SIZE[1])


def test_double_click_on_about_label_counts_as_one_click(player, pointer):
    info = player.restore()
    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1], repeat=2)
    about = player.wait_about(shown=True)
    assert still_running_after(player.proc, 0.5)
    assert [w.id for w in player.other_viewable()] == [about.id], "the double click hid it again"


def test_click_on_the_about_window_hides_it_and_playing_goes_on(player, pointer):
    info = player.restore()
    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1])
    about = player.wait_about(shown=True)
    pointer.click(about.x + 100, about.y + 8)
    player.wait_about(shown=False)
    assert player.info().viewable, "the player window went with the about window"
    assert still_running_after(player.proc, 0.5), "the copy ended on a click on the about window"


def test_about_window_goes_to_the_taskbar_and_back_with_the_player_window(player, pointer):
    info = player.restore()
    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1])
    about = player.wait_about(shown=True)
    # Minimized through the desktop, not by a click on the window.
    run_tool("xdotool", "windowminimize", str(player.window))
    assert player.wait_iconic(), "the window manager did not minimize the player window"
    player.wait_about(shown=False)
    # Restored from the taskbar, the about window comes back beside it, still shown.
    info = player.restore()
    back = player.wait_about(shown=True)
    assert back.id == about.id
    assert wait_until(lambda: (lambda w: w if w and (w.x, w.y) == (info.x + info.width, info.y) else None)(
        window_info(about.id))), f"the about window came back elsewhere: {window_info(about.id)}"
    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1])
    player.wait_about(shown=False)


def test_click_on_the_player_window_minimizes_it_and_hides_the_about_window(player, pointer):
    info = player.restore()
    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1])
    about = player.wait_about(shown=True)
    pointer.click(info.x + MINIMIZING_SPOTS[0][1], info.y + MINIMIZING_SPOTS[0][2])
    assert player.wait_iconic()
    player.wait_about(shown=False)
    # Restored, the player window comes back alone; "[about]" shows the about window again.
    info = player.restore()
    assert player.other_viewable() == []
    pointer.click(info.x + ABOUT_LABEL[0], info.y + ABOUT_LABEL[1])
    again = player.wait_about(shown=True)
    assert again.id == about.id
    assert (again.x, again.y) == (info.x + info.width, info.y)


# ---------------------------------------------------------------- "info"


def info_window(proc):
    shown = wait_until(lambda: viewable_windows_of(proc.pid) or proc.poll() is not None)
    assert isinstance(shown, list), f"the info copy ended without showing its window (exit {proc.poll()})"
    assert len(shown) == 1, shown
    return shown[0]


# Spots of the about window, relative to its top left corner: the free area and each line.
INFO_SPOTS = [
    # (id, x, y)
    ("free-area", 150, 35),
    ("first-line", 20, 8),
    ("rights-line", 20, 25),  # the rights line at 8, 18, 136 x 13
]


@pytest.mark.parametrize("x,y", [c[1:] for c in INFO_SPOTS], ids=[c[0] for c in INFO_SPOTS])
def test_info_shows_the_about_window_alone_until_a_click_ends_it(layout, display, pointer, x, y):
    proc = layout.spawn("info")
    about = info_window(proc)
    assert (about.width, about.height) == ABOUT_SIZE
    assert (about.x, about.y) == centred(ABOUT_SIZE)
    assert wm_state(about.id) == "Normal"
    assert still_running_after(proc, 0.5), "the info copy ended before any click"
    assert [w.id for w in viewable_windows_of(proc.pid)] == [about.id]
    pointer.click(about.x + x, about.y + y)
    assert wait_exit(proc, 5, "the info copy after a click") == 0


def test_info_without_display_writes_the_about_windows_lines_and_ends_at_once(layout):
    result = layout.run("info", display=False, timeout=10)
    assert result.returncode == 0, result.err
    assert result.err.splitlines() == ["Kelvorix background music", "(c) 2026 the Kelvorix team"]


def test_an_info_copy_is_left_alone_by_a_new_playing_copy(layout, mkmidi, display):
    # The info copy keeps the default title "kelvorix"; the new copy looks for "Kelvorix",
    # and the title search here compares exactly.
    info = layout.spawn("info")
    about = info_window(info)
    assert window_property(about.id, "WM_NAME").endswith('"kelvorix"')
    player = Player(layout, mkmidi)
    assert still_running_after(info, 1.0), "the info copy was ended by the new copy"
    assert [w.id for w in viewable_windows_of(info.pid)] == [about.id]
    assert player.proc.poll() is None


def test_a_copy_in_its_fatal_box_is_left_alone_by_a_new_playing_copy(layout, mkmidi, display):
    # A malformed volume ends start-up in the fatal box before the player's title is set:
    # that copy keeps the default title "kelvorix".
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    layout.start_host(seconds=120)
    boxed = layout.spawn("theme.mid", "x", env={"KELVORIX_AUDIO": "null"})
    shown = wait_until(lambda: viewable_windows_of(boxed.pid) or boxed.poll() is not None)
    assert isinstance(shown, list) and len(shown) == 1, f"no fatal box (exit {boxed.poll()})"
    player = Player(layout, mkmidi)
    assert still_running_after(boxed, 1.0), "the copy in its fatal box was ended by the new copy"
    assert [w.id for w in viewable_windows_of(boxed.pid)] == [shown[0].id]
    assert player.proc.poll() is None
