"""Start-up of the real binary: the file gate, the scan that asks other copies to quit,
"exit", the host watch of the scan, and the fatal error of a malformed number."""

import os
import re
import shutil
import secrets
import shutil
import subprocess
import time

import pytest

from conftest import (Layout, make_midi, set_sink_volume, sink_volume, start_copy, start_windowless_copy,
                      still_running_after, tool_env, wait_exit, wait_until)

# How long a copy that was asked to quit may take to go; and how long one that was not
# asked is watched before the test believes it.
QUIT_SECONDS = 5.0
NOT_ASKED_SECONDS = 1.0


def fatal_box(result, kind):
    """The text of the fatal error box that stderr shows ("caption: Exception KIND ...")."""
    match = re.search(rf"^[^\n]*?: (Exception {kind}\b.*)", result.err, re.MULTILINE | re.DOTALL)
    assert match, f"no fatal {kind} box on stderr: {result.err!r}"
    return match.group(1)


@pytest.mark.parametrize("args", [[], [""], ["", ""]], ids=["none", "one-empty", "two-empty"])
def test_no_arguments_ends_at_once_doing_nothing(layout, args):
    result = layout.run(*args, display=False, timeout=5)
    assert result.returncode == 0
    assert result.err == ""
    assert sorted(p.name for p in layout.music_dir.iterdir()) == ["kelvorix"]


# (id, args, what standard output must be in full)
INFORMATION_CASES = [
    ("help", ["--help"], r"Usage: kelvorix FILE\.mid WAVE MIDI \[START \[\[!\]END\]\]\n(.*\n)+"),
    ("version", ["--version"], r"kelvorix \d+\.\d+\.\d+\n"),
    ("help-among-empty-elements", ["", "--help", ""], r"Usage: (.*\n)+"),
    # Anything else runs as ever: no file of that name beside the executable, so it ends.
    ("help-with-more", ["--help", "x"], r""),
    ("version-after-help", ["--help", "--version"], r""),
    ("capitals", ["--VERSION"], r""),
]


@pytest.mark.parametrize("args,out", [c[1:] for c in INFORMATION_CASES],
                         ids=[c[0] for c in INFORMATION_CASES])
def test_help_and_version_print_and_end_without_touching_a_running_copy(
        layout, procs, titled_window_binary, display, args, out):
    copy = start_copy(procs, titled_window_binary)
    result = layout.run(*args, timeout=10)
    assert result.returncode == 0, result.err
    assert re.fullmatch(out, result.stdout.decode(errors="replace")), result.stdout
    # Anything else is a MIDI file that is not there, said in one line.
    missing = "" if out else f"kelvorix: the MIDI file {layout.music_dir}/{args[0]} does not exist\n"
    assert result.err == missing
    assert still_running_after(copy, NOT_ASKED_SECONDS), "the running copy was asked to quit"


@pytest.mark.parametrize("arg", ["--help", "--version"])
def test_help_and_version_fail_when_their_output_cannot_be_written(layout, arg):
    with open("/dev/full", "wb") as full:
        proc = subprocess.run(layout.argv([arg]), cwd=layout.music_dir, env=layout.env(None, False),
                              stdout=full, stderr=subprocess.PIPE, timeout=10)
    assert proc.returncode == 1
    assert proc.stderr == b"kelvorix: the text could not be written to standard output: No space left on device\n"


# Each case: the command line, the files put beside the executable (relative to its
# folder; a trailing "/" makes a folder), and whether start-up passes the file gate and
# scans, which asks the running copy to quit. No host runs, so none goes past the scan.
GATE_CASES = [
    # (id, args, files beside the executable, scans)
    ("no-arguments", [], [], False),
    ("missing-file", ["theme.mid"], [], False),
    ("missing-file-with-volumes", ["theme.mid", "50", "70"], [], False),
    ("file-beside", ["theme.mid"], ["theme.mid"], True),
    ("file-beside-with-volumes", ["theme.mid", "50", "70"], ["theme.mid"], True),
    ("name-case-differs", ["THEME.MID"], ["theme.mid"], True),
    ("folder-is-no-file", ["tunes"], ["tunes/"], False),
    ("climbs-out-of-folder", ["../up.mid"], ["../up.mid"], True),
    ("missing-file-nil-2", ["theme.mid", "nil"], [], True),
    ("missing-file-nil-3", ["theme.mid", "40", "NIL"], [], True),
    ("exit", ["exit"], [], True),
    ("exit-capitals", ["ExIt"], [], True),
    ("exit-with-empty-elements", ["", "exit", ""], [], True),
    ("exit-prefix-is-no-keyword", ["exited"], [], False),
    ("nil-runs-no-scan", ["nil"], [], False),
    ("nil-with-volumes-runs-no-scan", ["nil", "nil", "nil"], [], False),
]


def place(layout, names):
    for name in names:
        path = layout.music_dir / name
        if name.endswith("/"):
            path.mkdir()
        else:
            path.write_bytes(b"MThd")


@pytest.mark.parametrize("args,files,scans", [c[1:] for c in GATE_CASES],
                         ids=[c[0] for c in GATE_CASES])
def test_file_gate_decides_whether_other_copies_are_asked_to_quit(
        layout, procs, titled_window_binary, display, args, files, scans):
    place(layout, files)
    copy = start_copy(procs, titled_window_binary, timeout=30)
    result = layout.run(*args, timeout=10)
    assert result.returncode == 0, result.err
    if scans:
        assert wait_exit(copy, QUIT_SECONDS, "the copy asked to quit") == 0
    else:
        assert still_running_after(copy, NOT_ASKED_SECONDS), "a copy was asked to quit without a scan"


def test_file_is_looked_for_beside_the_executable_then_in_the_working_folder(
        layout, procs, titled_window_binary, display):
    # Neither beside the executable nor in the working folder: the gate ends the program.
    (layout.root / "theme.mid").write_bytes(b"MThd")
    copy = start_copy(procs, titled_window_binary, timeout=30)
    result = layout.run("theme.mid", cwd=layout.host_dir, timeout=10)
    assert result.returncode == 0, result.err
    assert result.err == (f"kelvorix: the MIDI file {layout.music_dir}/theme.mid does not exist, "
                          f"nor {layout.host_dir}/theme.mid\n")
    assert still_running_after(copy, NOT_ASKED_SECONDS)
    # In the working folder, in another letter case: it passes, and the scan asks the copy.
    (layout.host_dir / "Theme.MID").write_bytes(b"MThd")
    result = layout.run("theme.mid", cwd=layout.host_dir, timeout=10)
    assert result.returncode == 0, result.err
    assert wait_exit(copy, QUIT_SECONDS, "the copy asked to quit") == 0


@pytest.mark.parametrize("mapped", [False, True], ids=["unmapped", "mapped"])
def test_exit_asks_the_running_copy_to_quit(layout, procs, titled_window_binary, display, mapped):
    copy = start_copy(procs, titled_window_binary, mapped=mapped, timeout=30)
    result = layout.run("exit", timeout=10)
    assert result.returncode == 0, result.err
    assert wait_exit(copy, QUIT_SECONDS, "the copy asked to quit") == 0


def test_exit_asks_no_window_of_another_title(layout, procs, titled_window_binary, display):
    other = start_copy(procs, titled_window_binary, title="Kelvorix 2", timeout=30)
    result = layout.run("exit", timeout=10)
    assert result.returncode == 0, result.err
    assert still_running_after(other, NOT_ASKED_SECONDS)


def test_exit_passes_over_its_own_window_when_no_other_window_bears_the_title(
        layout, procs, display):
    # A process named like the program makes the scan search for "Kelvorix"; no other
    # window bears it, and the program's own (which keeps the default title "kelvorix" and
    # which a title search that ignores case would find) must end the search, not loop it.
    start_windowless_copy(procs)
    result = layout.run("exit", timeout=10)
    assert result.returncode == 0, result.err


def test_exit_without_display_ends(layout, procs):
    start_windowless_copy(procs)
    result = layout.run("exit", display=False, timeout=10)
    assert result.returncode == 0, result.err


def test_running_alone_asks_no_window(tmp_path, kelvorix_binary, procs, titled_window_binary, display):
    # The copy here is named differently: only processes with the program's own file name
    # are copies, whatever windows others own. The program, too, has a name of its own
    # here, so that a copy of another test run on the machine is no copy of it.
    alone = Layout(tmp_path, kelvorix_binary, procs, program_name=f"kelvorix-{secrets.token_hex(3)}")
    bystander = start_copy(procs, titled_window_binary, name="bystander", timeout=30)
    result = alone.run("exit", timeout=10)
    assert result.returncode == 0, result.err
    assert still_running_after(bystander, NOT_ASKED_SECONDS)


# A host run by each of these command lines lets start-up go on past the scan; without a
# host it ends there. The malformed argument 3 then tells which happened: past the scan it
# is converted and ends the program with the fatal box and exit code 1.
HOST_NAMES = [
    # (id, the host process's first word made from the host executable's name, is a host)
    ("bare-name", lambda name: name, True),
    ("capitals", lambda name: name.upper(), True),
    ("windows-path", lambda name: "C:\\Games\\Quest\\" + name, True),
    ("other-exe", lambda name: "other-" + name, False),
    ("name-without-exe", lambda name: name[:-len(".exe")], False),
]


@pytest.mark.parametrize("first_word,is_host", [c[1:] for c in HOST_NAMES],
                         ids=[c[0] for c in HOST_NAMES])
def test_scan_sees_a_host_process_of_the_parent_folder(layout, first_word, is_host):
    layout.beside("theme.mid", b"MThd")
    layout.start_host(name=first_word(layout.host_name))
    result = layout.run("theme.mid", "nil", "x1", display=False, timeout=10)
    if is_host:
        assert result.returncode == 1, result.err
        assert "'x1' is not a valid integer value" in fatal_box(result, "EConvertError")
    else:
        assert result.returncode == 0, result.err
        assert result.err == f"kelvorix: no program of the folder {layout.host_dir}/ runs; nothing is played\n"


def test_scan_sees_a_host_process_by_its_full_path(layout):
    layout.beside("theme.mid", b"MThd")
    layout.start_host(name=str(layout.host_exe))
    result = layout.run("theme.mid", "nil", "x1", display=False, timeout=10)
    assert result.returncode == 1, result.err


# Processes elsewhere on the machine named like data files of a game folder where every file is
# marked executable (as on NTFS and FAT mounts): (id, how the unrelated process is made from the
# data file's name in a folder of its own).
UNRELATED_NAMESAKES = [
    # A program of that name: a copy of sleep.
    ("program", lambda folder, name: ([str(folder / name), "60"], lambda: shutil.copy2(shutil.which("sleep"),
                                                                                        folder / name))),
    # A script of that name, which the kernel names after it.
    ("script", lambda folder, name: ([str(folder / name), "60"],
                                     lambda: (folder / name).write_text("#!/bin/sh\nsleep \"$1\"\n"))),
    # An interpreter of that name running a script of its own.
    ("interpreter", lambda folder, name: ([str(folder / name), "-c", "sleep 60"],
                                          lambda: shutil.copy2("/bin/sh", folder / name))),
]


@pytest.mark.parametrize("make_namesake", [c[1] for c in UNRELATED_NAMESAKES],
                         ids=[c[0] for c in UNRELATED_NAMESAKES])
def test_a_data_file_marked_executable_is_no_host_for_processes_of_its_name(layout, mkmidi, tmp_path,
                                                                             make_namesake):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "30000")
    layout.host_exe.unlink()
    # The game, a script of the folder, and a data file named like a program, both executable.
    mark = secrets.token_hex(3)
    game = layout.host_dir / f"lingame-{mark}"
    game.write_text("#!/bin/sh\nsleep \"$1\"\n")
    game.chmod(0o755)
    data = layout.host_dir / f"sh{mark}"
    data.write_bytes(b"\x00level data\n")
    data.chmod(0o755)
    # The unrelated process, started before the game and running on after it.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    argv, make = make_namesake(elsewhere, data.name)
    make()
    (elsewhere / data.name).chmod(0o755)
    namesake = layout.procs.start(argv, cwd=elsewhere)
    host = layout.procs.start([str(game), "4"], cwd=layout.host_dir)
    time.sleep(0.3)
    program = layout.spawn("theme.mid", display=False, env={"KELVORIX_AUDIO": "null"})
    assert still_running_after(program, 2.0), program.stderr.read().decode(errors="replace")
    assert wait_exit(host, 10, "the game") == 0
    ended = time.monotonic()
    # The music ends after the game, however long the namesake runs on.
    assert wait_exit(program, 5.0, "the program after the game ended") == 0
    print(f"the program ended {(time.monotonic() - ended) * 1000:.0f} ms after the game")
    assert namesake.poll() is None


@pytest.mark.parametrize("way", ["wrapper", "path"])
def test_the_settings_file_beside_the_music_counts_when_the_program_lies_elsewhere(layout, tmp_path, way):
    # The program in a folder of its own, started by a wrapper script in the music folder
    # (the packagers' way) or by its name through PATH; the MIDI file and kelvorix.conf lie
    # in the music folder.
    installed = tmp_path / "bin"
    installed.mkdir()
    program = installed / layout.exe.name
    shutil.move(layout.exe, program)
    if way == "wrapper":
        layout.exe.write_text(f'#!/bin/sh\nexec {program} "$@"\n')
        layout.exe.chmod(0o755)
        argv0 = str(layout.exe)
    else:
        argv0 = layout.exe.name
    layout.beside("theme.mid", b"MThd")
    host = f"lxhost-{secrets.token_hex(3)}"
    layout.start_host(name=host)
    env = layout.env({"KELVORIX_HOST": None, "PATH": f"{installed}:{os.environ.get('PATH', '/usr/bin:/bin')}"},
                     display=False)

    def run():
        return subprocess.run([argv0, "theme.mid", "nil", "x1"], cwd=layout.music_dir, env=env,
                              capture_output=True, timeout=10)

    # Without the setting the stand-in host is none of the game's ...
    result = run()
    assert result.returncode == 0, result.stderr
    assert b"nothing is played" in result.stderr
    # ... and with it in the music folder's kelvorix.conf, it is.
    layout.beside("kelvorix.conf", f"host = {host}\n".encode())
    result = run()
    assert result.returncode == 1, result.stderr
    assert b"'x1' is not a valid integer value" in result.stderr, result.stderr


def test_file_beside_with_a_host_plays_until_the_host_ends(layout, mkmidi):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "20000")
    host = layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", display=False, env={"KELVORIX_AUDIO": "null"})
    assert still_running_after(program, 2.0), program.stderr.read().decode(errors="replace")
    host.terminate()
    host.wait(timeout=5)
    assert wait_exit(program, 5.0, "the program after its host ended") == 0


def test_file_beside_without_host_ends_after_the_scan(layout):
    layout.beside("theme.mid", b"MThd")
    result = layout.run("theme.mid", "abc", "def", display=False, timeout=10)
    assert result.returncode == 0, result.err
    assert result.err == f"kelvorix: no program of the folder {layout.host_dir}/ runs; nothing is played\n"


@pytest.mark.parametrize(
    "args",
    [
        ["theme.mid", "abc"],
        ["theme.mid", "abc", "70"],
        ["theme.mid", "12x", "70"],
        ["theme.mid", "5 ", "70"],
        ["theme.mid", "0x10"],
        ["theme.mid", "$"],
        ["theme.mid", "$123456789"],
        ["theme.mid", "2147483648"],
        ["theme.mid", "-"],
        ["theme.mid", "1 2"],
        ["exit", "abc"],
        ["nil", "abc"],
    ],
    ids=lambda args: " ".join(args),
)
def test_malformed_volume_argument_ends_with_the_fatal_box(layout, args):
    layout.beside("theme.mid", b"MThd")
    layout.start_host()
    result = layout.run(*args, display=False, timeout=10)
    assert result.returncode == 1
    text = fatal_box(result, "EConvertError")
    assert f"'{args[1]}' is not a valid integer value" in text


def test_the_fatal_box_names_the_address_of_the_conversion_that_raised_the_error(layout):
    if not shutil.which("addr2line"):
        pytest.skip("no addr2line")
    layout.beside("theme.mid", b"MThd")
    layout.start_host()
    result = layout.run("theme.mid", "abc", "70", display=False, timeout=10)
    assert result.returncode == 1
    match = re.match(r"Exception EConvertError in module kelvorix at ([0-9A-F]{8,16})\.\n",
                     fatal_box(result, "EConvertError").replace(". ", ".\n", 1))
    assert match, result.err
    # The program is position-independent: its addresses count from its base, as the box's does.
    where = subprocess.run(["addr2line", "-i", "-e", str(layout.exe), "0x" + match.group(1)],
                           capture_output=True, text=True, timeout=30).stdout
    assert "platform/convert.cpp:" in where, where


def test_malformed_argument_3_comes_after_argument_2_set_the_wave_volume(
        layout, sink_volume_kept):
    layout.beside("theme.mid", b"MThd")
    layout.start_host()
    set_sink_volume(65536)
    # The wave volume on the system's output, where a change is seen without a stream of the host's.
    result = layout.run("theme.mid", "50", "x", display=False, timeout=10, env={"KELVORIX_WAVE": "system"})
    assert result.returncode == 1
    assert "'x' is not a valid integer value" in fatal_box(result, "EConvertError")
    volumes = sink_volume()
    assert volumes and all(v < 65536 for v in volumes), volumes


def test_a_fatal_box_closes_by_itself_once_the_host_has_ended(layout, display):
    # "eighty" is no number: the fatal box shows on the display, and nobody clicks it.
    layout.beside("theme.mid", b"MThd")
    host = layout.start_host(seconds=120)
    program = layout.spawn("theme.mid", "eighty", "70", env={"KELVORIX_AUDIO": "null"})

    def box_shown():
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                              capture_output=True, timeout=5, env=tool_env()).stdout.split()
    assert wait_until(box_shown), "the fatal box did not show"
    assert still_running_after(program, 1.0), "the box closed while the host ran"
    host.kill()
    host.wait(timeout=5)
    ended = time.monotonic()
    assert wait_exit(program, 5.0, "the program after its host ended") == 1
    print(f"host's end to the box's end: {1000 * (time.monotonic() - ended):.0f} ms")
    assert "'eighty' is not a valid integer value" in program.stderr.read().decode(errors="replace")
