"""A Windows game under Wine with the Linux program in place of kelvorix.exe: the stand-in
game (helpers/game.c), built with MinGW and run by wine64 from its folder, starts
music\\kelvorix.exe by CreateProcess with the music folder as the working folder, as a game
does; Wine runs the Linux executable natively. The music is heard on the sound server's null
sink, the game's Wine process counts as the host, a newer copy started the same way ends the
older one, and the program ends with the game."""

import importlib.util
import os
import shutil
import time
from pathlib import Path

import pytest

from conftest import WAIT_TIMEOUT, built, run_tool, wait_until

# The Linux end-to-end helpers (recordings of the null sink, the sound server's streams).
_module_source = importlib.util.spec_from_file_location(
    "linux_e2e", Path(__file__).resolve().parent.parent / "e2e" / "conftest.py")
linux_e2e = importlib.util.module_from_spec(_module_source)
_module_source.loader.exec_module(linux_e2e)

SOUNDFONT = Path("/usr/share/sounds/sf2/TimGM6mb.sf2")
# When the game starts the two copies, and when it ends, in its own milliseconds.
FIRST_START_MS, SECOND_START_MS, GAME_MS = 0, 8000, 14000
# Bounds of what the test waits for (Wine starting on a loaded machine is slow); the figures
# are printed.
END_BOUND_S = 5.0


def copies_of(exe):
    """The pids of the running processes whose executable is exe."""
    exe = Path(exe).resolve()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.readlink(entry / "exe") == str(exe):
                found.append(int(entry.name))
        except OSError:
            pass
    return sorted(found)


def alive(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ", 1)[1][0] != "Z"
    except (OSError, IndexError):
        return False


@pytest.fixture
def game_layout(layout):
    """The host layout with the Linux program as music/kelvorix.exe, a kelvorix.conf beside
    it that names the small SoundFont, a tune, and the stand-in game as the host's quest.exe."""
    linux_program = os.environ.get("KELVORIX_LINUX_PROGRAM")
    if not linux_program or not os.access(linux_program, os.X_OK):
        pytest.skip("KELVORIX_LINUX_PROGRAM does not name the program of a Linux build")
    if not linux_e2e.sink_answers():
        pytest.skip("no sound server with the test's null sink answers")
    layout.exe.unlink()
    shutil.copy2(linux_program, layout.exe)
    if SOUNDFONT.exists():
        (layout.music / "kelvorix.conf").write_text(f"# the game's settings\nsoundfont = {SOUNDFONT}\n")
    run_tool(str(layout.mkmidi_path or built("MKMIDI")), "beeps", str(layout.music / "theme.mid"),
             "--ms", "60000", "--every", "500")
    shutil.copy2(built("KELVORIX_GAME"), layout.host / "quest.exe")
    return layout


@pytest.fixture
def linux_procs():
    procs = linux_e2e.Processes()
    yield procs
    procs.end_all()


@pytest.fixture
def sink_volume_kept():
    before = linux_e2e.sink_volume()
    yield
    if before:
        linux_e2e.set_sink_volume(before[0])


def test_game_under_wine_plays_the_linux_program_which_ends_with_it(
        game_layout, linux_procs, sink_volume_kept):
    layout = game_layout
    recording = linux_e2e.Recording(linux_procs, layout.logs / "music.wav")
    game = layout.start_exe(layout.host / "quest.exe", GAME_MS, f"{FIRST_START_MS},{SECOND_START_MS}",
                            "theme.mid", "80", "70", cwd=layout.host,
                            extra_env={"KELVORIX_AUDIO": None})

    # The first copy: started by the game, it finds the game's Wine process as its host and plays.
    first = wait_until(lambda: copies_of(layout.exe), timeout=30)
    assert first and len(first) == 1, f"no copy of the program started: {game.stderr()}"
    older = first[0]
    cmdline = linux_e2e.command_line(older)
    assert [os.fsdecode(a) for a in cmdline[1:]] == ["theme.mid", "80", "70"], cmdline
    assert os.readlink(f"/proc/{older}/cwd") == str(layout.music.resolve())
    stream = wait_until(lambda: linux_e2e.stream_of(older), timeout=WAIT_TIMEOUT)
    assert stream, "the first copy has no stream on the sound server"
    assert stream["properties"].get("application.name") == "Kelvorix"
    assert alive(older), "the first copy ended although the game runs: its host was not recognised"

    # The newer copy ends the older one.
    newer = wait_until(lambda: [p for p in copies_of(layout.exe) if p != older], timeout=30)
    assert newer, f"the game's second start gave no copy: {game.stderr()}"
    newer = newer[0]
    seen_newer = time.monotonic()
    assert wait_until(lambda: not alive(older), timeout=END_BOUND_S), "the older copy still plays"
    print(f"\nnewer copy seen to older copy gone: {time.monotonic() - seen_newer:.2f} s")
    assert wait_until(lambda: linux_e2e.stream_of(newer), timeout=WAIT_TIMEOUT), "the newer copy has no stream"

    # It plays as long as the game runs, and ends with it.
    while game.running():
        assert alive(newer), "the newer copy ended before the game"
        time.sleep(0.05)
    game_ended = time.monotonic()
    assert game.wait() == 0
    assert wait_until(lambda: not alive(newer), timeout=END_BOUND_S, interval=0.01), \
        "the program still runs after the game ended"
    print(f"game's end to the program's end: {1000 * (time.monotonic() - game_ended):.0f} ms")
    time.sleep(0.3)
    wav = recording.stop()

    heard = linux_e2e.onsets(wav.rms(10))
    assert len(heard) >= 8, f"too few beeps heard from the null sink: {heard}"
    assert copies_of(layout.exe) == []
