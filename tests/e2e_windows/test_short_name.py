"""A host started through its short (8.3) path, which the process list then names by its
short name: it is a host all the same, and so is a copy of the program started that way
another copy."""

import shutil

import pytest

from conftest import built, wait_until, windows_path


def short_path(layout, path):
    return layout.probe("shortpath", windows_path(path))[0]["short"]


def short_name(layout, path):
    name = short_path(layout, path).rsplit("\\", 1)[-1]
    if name.lower() == path.name.lower():
        pytest.skip(f"the volume gives {path.name} no short name")
    return name


def test_a_host_started_through_its_short_path_is_a_host(layout):
    layout.midi()
    exe = layout.host / "questgame.exe"
    shutil.copy2(built("KELVORIX_SLEEPER"), exe)
    short = short_name(layout, exe)
    host = layout.start_exe(short_path(layout, exe), 600000, cwd=layout.host)
    # The process list names it by its short name, as on Windows.
    assert wait_until(lambda: short.lower() in layout.process_names()), layout.process_names()

    copy = layout.start("theme.mid", "80", "70")
    assert wait_until(lambda: not copy.running() or layout.player_windows()), copy.stderr()
    assert copy.running(), copy.stderr()
    # The kept host is looked at on every tick: the copy keeps playing.
    assert not wait_until(lambda: not copy.running(), timeout=5)
    host.kill()
    assert copy.wait() == 0


def test_a_copy_started_through_its_short_path_ends_the_playing_one(layout):
    # "kelvorix.exe" is its own short name: a longer name of the program has another.
    exe = layout.music / "kelvorixplayer.exe"
    shutil.copy2(layout.exe, exe)
    short_name(layout, exe)
    layout.midi()
    layout.start_host()
    first = layout.start_exe(exe, "theme.mid")
    assert wait_until(lambda: not first.running() or layout.player_windows()), first.stderr()
    assert first.running(), first.stderr()
    second = layout.start_exe(short_path(layout, exe), "theme.mid")
    assert first.wait() == 0, first.stderr()
    assert wait_until(lambda: not second.running() or layout.player_windows()), second.stderr()
    assert second.running(), second.stderr()
    assert len(layout.player_windows()) == 1
