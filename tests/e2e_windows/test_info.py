"""The "info" mode: the about window alone, with the default title, until a click; a newer
playing copy ends it, since the system's title search ignores case."""

from conftest import DEFAULT_TITLE, click_at, wait_until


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
    # The main window here: its title is the default one, made from "kelvorix.exe".
    assert about["title"] == DEFAULT_TITLE and not about["iconic"]
    assert rect(about) == centred
    assert copy.running()

    click_at(left + 150, top + 5)
    assert copy.wait() == 0


def test_a_new_playing_copy_ends_an_info_copy(layout):
    copy = layout.start("info")
    assert wait_until(lambda: not copy.running() or layout.windows("KelvorixForm", DEFAULT_TITLE)), copy.stderr()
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
