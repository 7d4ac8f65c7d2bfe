"""The drop-in for Windows games under Wine: kelvorix-wine.exe renamed to the game's
music\\kelvorix.exe runs the Linux program (beside it as music/kelvorix, else the first on the
PATH the game was started with) with the arguments the Windows program reads and the same
working folder, and ends when it ends, with its exit code. A stand-in game
(helpers/wait_game.c) starts it by CreateProcess, waits for it, and reads at once the file
the program was to write; helpers/launch.c starts it with an exact command line and ends it
by TerminateProcess when it outlasts its bound."""

import os
import shutil
import statistics
import time
from pathlib import Path

import pytest

from conftest import built, wait_until, windows_path
from test_save import CASES as WINDOWS_SAVE_CASES
from test_wine_host import alive, copies_of


@pytest.fixture
def drop_in(layout):
    linux_program = os.environ.get("KELVORIX_LINUX_PROGRAM")
    if not linux_program or not os.access(linux_program, os.X_OK):
        pytest.skip("KELVORIX_LINUX_PROGRAM does not name the program of a Linux build")
    # The Windows program stays beside the game, for what it does with the same lines.
    layout.windows = layout.host / "windows"
    layout.windows.mkdir()
    shutil.move(layout.exe, layout.windows / "kelvorix.exe")
    shutil.copy2(built("KELVORIX_FLUIDSYNTH_DLL"), layout.windows / "libfluidsynth-3.dll")
    shutil.copy2(built("KELVORIX_WINE_DROP_IN"), layout.exe)
    layout.linux = layout.music / "kelvorix"
    shutil.copy2(linux_program, layout.linux)
    shutil.copy2(built("KELVORIX_WAIT_GAME"), layout.host / "quest.exe")
    yield layout
    for pid in copies_of(layout.linux):
        os.kill(pid, 9)


def game_waits(layout, *args, env=None):
    code, out, err = layout.wine.run(layout.host / "quest.exe", *args, cwd=layout.host, extra_env=env,
                                     timeout=60)
    assert code == 0, f"the stand-in game failed ({code}): {out} {err}"
    lines = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    return lines, err


def launch(layout, exe, line, cwd, bound_ms=30000, env=None):
    """Runs exe with exactly `line` after its quoted path, by CreateProcessA: (code, stderr)."""
    extra = {"KELVORIX_LAUNCH_LINE": f'"{windows_path(exe)}" {line}', **(env or {})}
    code, _, err = layout.wine.run(built("KELVORIX_LAUNCH"), bound_ms, cwd=cwd, extra_env=extra,
                                   timeout=bound_ms / 1000 + 30)
    return code, err


def saved(folder):
    """{name: bytes} of the position files in a working folder."""
    return {p.name: p.read_bytes() for p in (folder / "pozice").iterdir()} if (folder / "pozice").exists() else {}


def prefix_temp():
    """The Windows temporary folder of the test prefix's user."""
    folders = [p for p in (Path(os.environ["WINEPREFIX"]) / "drive_c" / "users").glob("*/Temp")]
    assert folders, "the prefix has no user's temporary folder"
    return folders[0]


def drop_in_files():
    return sorted(p.name for p in prefix_temp().glob("kvw*"))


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


# The Windows program's own cases, and lines that Wine's split of a Linux program's command
# line reads otherwise: backslashes before quotes, letters of the code page.
SAVE_LINES = [case[0] for case in WINDOWS_SAVE_CASES] + [
    'save 4 a\\"b c',
    'save 4 "a\\\\" b',
    'save 4 a\\\\\\"b" c\\',
    "save 5 Jm\u00e9no \u00bd",
    "save \u00e9 x",
]


@pytest.mark.parametrize("line", SAVE_LINES)
def test_save_writes_what_the_windows_program_writes(drop_in, line):
    expected = launch(drop_in, drop_in.windows / "kelvorix.exe", line, cwd=drop_in.windows)
    got = launch(drop_in, drop_in.exe, line, cwd=drop_in.music)
    assert expected[0] == 0, expected[1]
    assert got[0] == 0, got[1]
    assert saved(drop_in.music) == saved(drop_in.windows)
    assert saved(drop_in.music), "a file is written"


def test_a_temporary_folder_named_beyond_ascii_serves_as_any_other(drop_in, tmp_path):
    temp = tmp_path / "wr_tmp\u00e9"
    temp.mkdir()
    lines, err = game_waits(drop_in, "pozice\\save8.txt", "save", "8", "x",
                            env={"KELVORIX_GAME_TMP": windows_path(temp)})
    assert lines["exit"].split()[0] == "0", err
    assert lines.get("file") == "x", (lines, err)
    assert list(temp.iterdir()) == [], "nothing is left in the temporary folder"


def test_a_program_that_does_not_take_part_gives_its_exit_code_at_once(drop_in):
    drop_in.linux.write_text("#!/bin/sh\nexit 3\n")
    lines, err = game_waits(drop_in, "none.txt", "save", "1", "x")
    code, waited_ms = lines["exit"].split()
    print(f"\nthe game's wait for a program that never writes the status file took {waited_ms} ms")
    assert code == "3", err
    assert "kelvorix-wine" not in err


def test_without_a_program_the_game_gets_exit_code_1_and_a_line_on_standard_error(drop_in, tmp_path):
    if Path("/usr/bin/kelvorix").exists():
        pytest.skip("/usr/bin/kelvorix is installed")
    drop_in.linux.unlink()
    empty = tmp_path / "wr_empty_bin"
    empty.mkdir()
    lines, err = game_waits(drop_in, "none.txt", "save", "1", "x",
                            env={"PATH": f"{empty}:/bin"})
    assert lines["exit"].split()[0] == "1", err
    assert "kelvorix-wine: The Linux program kelvorix was not found" in err


def test_the_program_is_the_first_on_the_path_the_game_was_started_with(drop_in, tmp_path):
    drop_in.linux.unlink()
    folder = tmp_path / "wr_bin"
    folder.mkdir()
    found = folder / "kelvorix"
    found.write_text(f'#!/bin/sh\nprintf "%s|" "$0" "$@" > "{tmp_path}/wr_ran"\nexit 5\n')
    found.chmod(0o755)
    lines, err = game_waits(drop_in, "none.txt", "save", "2", "a b",
                            env={"PATH": f"{folder}:{os.environ['PATH']}"})
    assert lines["exit"].split()[0] == "5", err
    assert (tmp_path / "wr_ran").read_text() == f"{found}|save|2|a|b|"


def test_a_drop_in_ended_by_its_game_ends_the_program_and_leaves_no_file(drop_in):
    drop_in.midi("theme.mid", ms=60000)
    drop_in.start_host("wr_host.exe")
    before = drop_in_files()
    # Ended by TerminateProcess after 8 s, while the host still runs.
    ending = drop_in.start_exe(built("KELVORIX_LAUNCH"), 8000, cwd=drop_in.music, extra_env={
        "KELVORIX_LAUNCH_LINE": f'"{windows_path(drop_in.exe)}" theme.mid 10 10', "KELVORIX_AUDIO": "null"})
    assert wait_until(lambda: copies_of(drop_in.linux)), ending.stderr()
    playing = copies_of(drop_in.linux)
    assert ending.wait(timeout=30) == 124, ending.stderr()
    assert wait_until(lambda: not any(alive(pid) for pid in playing), timeout=10), \
        "the Linux program plays on after its drop-in was ended"
    assert drop_in_files() == before


def test_a_drop_in_removes_the_files_of_ended_ones_and_keeps_those_of_running_ones(drop_in):
    drop_in.midi("theme.mid", ms=60000)
    drop_in.start_host("wr_host.exe")
    left = [prefix_temp() / "kvwF0D1.tmp", prefix_temp() / "kvwF0D1.lck"]
    for path in left:
        path.write_bytes(b"running\n")
    before = drop_in_files()
    running = drop_in.start_exe(built("KELVORIX_LAUNCH"), 60000, cwd=drop_in.music, extra_env={
        "KELVORIX_LAUNCH_LINE": f'"{windows_path(drop_in.exe)}" theme.mid 10 10', "KELVORIX_AUDIO": "null"})
    assert wait_until(lambda: copies_of(drop_in.linux)), running.stderr()
    its_files = [name for name in drop_in_files() if name not in before]
    assert len(its_files) == 2, drop_in_files()

    lines, err = game_waits(drop_in, "pozice\\save1.txt", "save", "1", "x")
    assert lines["exit"].split()[0] == "0", err
    assert not any(path.exists() for path in left), "the files of an ended drop-in are removed"
    assert all((prefix_temp() / name).exists() for name in its_files), "a running drop-in keeps its files"
    assert running.running()


PARTICIPANT = """#!/usr/bin/python3
# Takes part as the Linux program does, then holds the status file's lock for 20 s more,
# or until the file is gone.
import fcntl, os, time
path = os.environ["KELVORIX_STATUS_FILE"]
fd = os.open(path, os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
for text in (b"running\\n", b"exit 4\\n"):
    os.ftruncate(fd, 0)
    os.pwrite(fd, text, 0)
for _ in range(400):
    if not os.path.exists(path):
        break
    time.sleep(0.05)
"""


def test_the_wait_ends_at_the_programs_exit_code_not_at_its_lock(drop_in):
    drop_in.linux.write_text(PARTICIPANT)
    lines, err = game_waits(drop_in, "none.txt", "save", "1", "x")
    code, waited_ms = lines["exit"].split()
    assert code == "4", err
    # The lock stays 20 s longer.
    assert int(waited_ms) < 15000, f"the wait took {waited_ms} ms"


def test_the_time_from_the_programs_exit_to_the_games_wake_is_printed(drop_in, tmp_path):
    real = drop_in.music / "wr_real"
    drop_in.linux.rename(real)
    ended = tmp_path / "wr_ended"
    drop_in.linux.write_text(f'#!/bin/sh\n"{real}" "$@"\nc=$?\ndate +%s%6N > "{ended}"\nexit $c\n')
    drop_in.linux.chmod(0o755)
    gaps = []
    for _ in range(5):
        lines, err = game_waits(drop_in, "pozice\\save7.txt", "save", "7", "1")
        assert lines["exit"].split()[0] == "0", err
        gaps.append((int(lines["woke"]) - int(ended.read_text())) / 1000)
    print(f"\nfrom the Linux program's exit to the game's wake: median {statistics.median(gaps):.1f} ms "
          f"(each: {', '.join(f'{gap:.1f}' for gap in gaps)})")


@pytest.mark.parametrize("length,fits", [(20000, True), (32760, False)])
def test_a_line_too_long_for_the_linux_program_is_refused_with_exit_code_1(drop_in, length, fits):
    prefix = f'"{windows_path(drop_in.exe)}" save 9 '
    payload = "x" * (length - len(prefix))
    code, err = launch(drop_in, drop_in.exe, "save 9 " + payload, cwd=drop_in.music)
    if fits:
        assert code == 0, err
        assert saved(drop_in.music) == {"save9.txt": payload.encode()}
    else:
        assert code == 1, err
        assert "kelvorix-wine: The command line is too long for the Linux program" in err
        assert saved(drop_in.music) == {}
