"""The drop-in for Windows games under Wine: kelvorix-wine.exe renamed to the game's
music\\kelvorix.exe runs the Linux program (beside it as music/kelvorix) with the same
arguments and working folder and ends when it ends, with its exit code. A stand-in game
(helpers/wait_game.c) starts it by CreateProcess, waits for it, and reads at once the file
the program was to write."""

import os
import shutil
from pathlib import Path

import pytest

from conftest import built


@pytest.fixture
def drop_in(layout):
    linux_program = os.environ.get("KELVORIX_LINUX_PROGRAM")
    if not linux_program or not os.access(linux_program, os.X_OK):
        pytest.skip("KELVORIX_LINUX_PROGRAM does not name the program of a Linux build")
    layout.exe.unlink()
    shutil.copy2(built("KELVORIX_WINE_DROP_IN"), layout.exe)
    shutil.copy2(linux_program, layout.music / "kelvorix")
    shutil.copy2(built("KELVORIX_WAIT_GAME"), layout.host / "quest.exe")
    return layout


def game_waits(layout, *args, env=None):
    code, out, err = layout.wine.run(layout.host / "quest.exe", *args, cwd=layout.host, extra_env=env,
                                     timeout=60)
    assert code == 0, f"the stand-in game failed ({code}): {out} {err}"
    lines = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    return lines, err


def test_a_game_that_waits_for_save_finds_every_byte_written(drop_in):
    lines, err = game_waits(drop_in, "pozice\\save7.txt", "save", "7", "120", "480", "a")
    code, waited_ms = lines["exit"].split()
    print(f"\nthe game's wait for save took {waited_ms} ms")
    assert code == "0", err
    assert lines.get("file") == "120480a", lines
    assert (drop_in.music / "pozice" / "save7.txt").read_bytes() == b"120480a"


def test_the_wait_lasts_as_long_as_the_program_plays_and_passes_its_exit_code_on(drop_in):
    drop_in.midi("theme.mid", ms=6000)
    # Played once for 2 s with the waiting game as its host, the file named in capitals.
    lines, err = game_waits(drop_in, "none.txt", "THEME.MID", "nil", "nil", "0", "!2000",
                            env={"KELVORIX_AUDIO": "null"})
    code, waited_ms = lines["exit"].split()
    print(f"\nthe game's wait for a 2000 ms range took {waited_ms} ms")
    assert code == "0", err
    assert int(waited_ms) >= 1900
    # A conversion error ends the Linux program with exit code 1, and the game gets it.
    lines, err = game_waits(drop_in, "none.txt", "theme.mid", "eighty", "70",
                            env={"KELVORIX_AUDIO": "null", "DISPLAY": ""})
    assert lines["exit"].split()[0] == "1", (lines, err)
