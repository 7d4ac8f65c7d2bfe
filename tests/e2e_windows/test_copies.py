"""Copies of the program meet through the title "Kelvorix" and the quit message: a newer
copy ends the older one, and "exit" ends every playing copy."""

import re
import shutil
import subprocess
import time

import pytest

from conftest import Layout, TITLE, wait_until


def start_playing(layout, *args):
    """A copy that plays theme.mid, once its own player window is there (a window of a copy
    of an earlier test that is still going away is not taken for it)."""
    before = {window["hwnd"] for window in layout.player_windows()}
    copy = layout.start("theme.mid", *args)
    if not wait_until(lambda: not copy.running()
                      or any(window["hwnd"] not in before for window in layout.player_windows())):
        raise AssertionError(f"no player window appeared; standard error:\n{copy.stderr()}")
    assert copy.running(), copy.stderr()
    return copy


def test_a_newer_copy_ends_the_older_one_and_plays_on(layout):
    layout.midi()
    host = layout.start_host()
    older = start_playing(layout)
    first_window = layout.player_windows()[0]["hwnd"]

    newer = layout.start("theme.mid")
    assert older.wait() == 0
    # The newer copy plays on, alone, with a window of its own.
    assert wait_until(lambda: [w["hwnd"] for w in layout.player_windows()] not in ([], [first_window]))
    assert newer.running()
    assert len(layout.player_windows()) == 1

    host.kill()
    assert newer.wait() == 0


def test_exit_ends_the_playing_copy_and_then_itself(layout):
    layout.midi()
    layout.start_host()
    playing = start_playing(layout)

    # With a host running, "exit" sets the volumes it is given and ends: it opens no file,
    # so it has nothing to say.
    code, err = layout.run("exit")
    assert code == 0, err
    assert playing.wait() == 0
    assert f"{TITLE}: " not in err, err


def test_exit_without_a_host_ends_copies_anywhere_and_makes_no_window(layout, tmp_path, wine, program):
    layout.midi()
    layout.start_host()
    playing = start_playing(layout)

    # A second layout whose host folder holds no executable: Toolhelp gives bare names,
    # so the copy there finds the playing one by its file name alone.
    elsewhere = Layout(tmp_path / "elsewhere", wine, program, None)
    code, err = elsewhere.run("exit", debug="trace+mci")
    assert code == 0, err
    assert playing.wait() == 0
    assert "MCI_OPEN" not in err
    assert f"{TITLE}: " not in err


def test_copies_started_at_once_leave_exactly_one(layout):
    layout.midi()
    host = layout.start_host()
    copies = [layout.start("theme.mid") for _ in range(8)]
    # Each copy that finds a newer copy's claim ends at once; Wine starts them slowly.
    assert wait_until(lambda: sum(c.running() for c in copies) <= 1, timeout=90), \
        f"{sum(c.running() for c in copies)} of 8 copies still run"
    left = [c for c in copies if c.running()]
    assert len(left) == 1, [c.stderr() for c in copies]
    assert wait_until(lambda: len(layout.player_windows()) == 1)
    assert all(c.wait() == 0 for c in copies if c is not left[0])
    host.kill()
    assert left[0].wait() == 0


@pytest.mark.parametrize("args", [["abc", "50"], ["100", "x"], ["80", "70", "x"], ["80", "70", "0", "!"]],
                         ids=["wave", "midi", "start", "end"])
def test_a_start_that_fails_on_a_malformed_number_still_ends_the_playing_copy(layout, args):
    layout.midi()
    host = layout.start_host()
    playing = start_playing(layout)
    failing = layout.start("theme.mid", *args)
    # The failing start's box: its text reaches standard error as the box opens.
    boxed = wait_until(lambda: ("is not a valid integer value" in failing.stderr() and time.monotonic())
                       or not failing.running(), timeout=60, interval=0.01)
    assert isinstance(boxed, float), \
        f"the failing start ended without its box (exit {failing.wait()}): {failing.stderr()}"
    ended = wait_until(lambda: not playing.running() and time.monotonic(), timeout=10, interval=0.01)
    assert ended, "the playing copy still runs after the failing start's box"
    print(f"\nthe failing start's box to the playing copy's exit: {1000 * (ended - boxed):.0f} ms")
    assert ended - boxed < 1.0
    assert playing.wait() == 0
    assert failing.running()  # its box waits for the user, or it stays silent until the host ends
    host.kill()
    assert failing.wait() == (1 if len(args) <= 2 else 0)


def test_the_fatal_box_names_the_address_of_the_conversion_that_raised_the_error(layout):
    tools = [shutil.which("x86_64-w64-mingw32-" + tool) for tool in ("objdump", "addr2line")]
    if not all(tools):
        pytest.skip("no MinGW-w64 objdump and addr2line")
    layout.midi()
    host = layout.start_host()
    failing = layout.start("theme.mid", "abc", "50")
    assert wait_until(lambda: "is not a valid integer value" in failing.stderr() or not failing.running()), \
        failing.stderr()
    host.kill()
    assert failing.wait() == 1
    match = re.search(r"Exception EConvertError in module kelvorix\.exe at ([0-9A-F]{8,16})\. ", failing.stderr())
    assert match, failing.stderr()
    # The box counts from the module's base; the debugging data, from the image base it was linked for.
    headers = subprocess.run([tools[0], "-p", str(layout.exe)], capture_output=True, text=True, timeout=30).stdout
    image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)$", headers, re.MULTILINE).group(1), 16)
    where = subprocess.run([tools[1], "-i", "-e", str(layout.exe), hex(image_base + int(match.group(1), 16))],
                           capture_output=True, text=True, timeout=30).stdout
    assert "platform/convert.cpp:" in where, where
