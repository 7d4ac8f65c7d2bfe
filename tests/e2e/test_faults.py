"""Faults the real binary must survive: broken MIDI files, hostile command lines, a sound
server or an X server that goes away while the music plays, and crowds of copies. Every run
must end by itself or when its host ends, with exit code 0 or 1 and never by a signal."""

import array
import os
import random
import resource
import secrets
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from conftest import (TEST_SINK, TEST_SOUNDFONT, WAIT_TIMEOUT, Layout, answers, display_answers, make_midi,
                      read_wav, run_tool, sanitized, sink_inputs, tool_env, wait_exit, wait_for_stream, wait_until)

# How long a run may take to end once its host has ended (a tick is 120 ms; the sanitizer
# build is slower).
END_SECONDS = 10.0
# How long twenty copies started together may take until one is left (twenty sanitized
# starts on two cores).
CROWD_SECONDS = 30.0
# How long a playing run is watched before the test believes it keeps running.
WATCH_SECONDS = 1.0
# Bound of a run that ends by itself.
RUN_SECONDS = 20.0
# Texts that only a sanitizer or the C++ runtime writes.
CRASH_MARKS = ("Sanitizer", "runtime error:", "terminate called", "Segmentation fault", "Aborted")


def assert_no_crash_report(text):
    for mark in CRASH_MARKS:
        assert mark not in text, text


def end_host(host):
    if host.poll() is None:
        host.terminate()
        host.wait(timeout=5)


class Run:
    """A run of the program in the background, its standard error going to a file."""

    def __init__(self, layout, args, log, env=None, display=False, cwd=None, preexec_fn=None):
        self.args = args
        self.log = Path(log)
        with open(self.log, "wb") as err:
            self.proc = layout.procs.start(layout.argv(args), cwd=cwd or layout.music_dir,
                                           env=layout.env(env, display), stderr=err, preexec_fn=preexec_fn)

    @property
    def err(self):
        return self.log.read_bytes().decode(errors="replace")

    def lines(self):
        return [line for line in self.err.splitlines() if line]

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None


@pytest.fixture
def logs(tmp_path):
    """A folder for the runs' standard error, beside the layout."""
    path = tmp_path / "logs"
    path.mkdir()
    return path


def make_tone(layout, mkmidi, ms=60000):
    """theme.mid beside the executable: one note held for ms."""
    return make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", str(ms))


# ---------------------------------------------------------------- broken MIDI files


def vlq(value):
    """A variable-length quantity as a MIDI file writes it."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def header(fmt, tracks, division, length=6):
    return b"MThd" + struct.pack(">IHHH", length, fmt, tracks, division)


def track(body, length=None):
    return b"MTrk" + struct.pack(">I", len(body) if length is None else length) + body


END_OF_TRACK = b"\x00\xff\x2f\x00"


def note(delta, key=60, ticks=10):
    return vlq(delta) + bytes([0x90, key, 100]) + vlq(ticks) + bytes([0x80, key, 0])


def make_broken(mkmidi, path, kind):
    """One of the builder's broken files: mkmidi broken KIND OUT.mid."""
    run_tool(str(mkmidi), "broken", kind, str(path))
    return Path(path)


def chunk_offsets(data):
    """The offset of every chunk of a well-formed file, header first."""
    offsets, pos = [], 0
    while pos + 8 <= len(data):
        offsets.append(pos)
        pos += 8 + struct.unpack(">I", data[pos + 4:pos + 8])[0]
    return offsets


def with_length(data, chunk, value):
    """The file with the length field of one chunk (0: the header) set to value."""
    at = chunk_offsets(data)[chunk] + 4
    return data[:at] + struct.pack(">I", value) + data[at + 4:]


def broken_corpus(mkmidi, folder):
    """The broken files as (name, bytes, refused): refused when no reader may accept it; the
    others may be read as far as they go. Made from our builder's fixtures."""
    folder = Path(folder)
    files = []
    # The usage text names the kinds.
    usage = subprocess.run([str(mkmidi)], capture_output=True, timeout=10).stderr.decode()
    kinds = [k for line in usage.splitlines() if line.startswith("KIND is one of:")
             for k in line.split(":", 1)[1].split()]
    assert kinds, usage
    refused_kinds = {"empty", "truncated-header", "not-midi", "format2"}
    for kind in kinds:
        path = make_broken(mkmidi, folder / f"kind-{kind}.mid", kind)
        files.append((f"kind-{kind}", path.read_bytes(), kind in refused_kinds))

    demo = make_midi(mkmidi, folder / "demo.mid", "demo").read_bytes()
    tone = make_midi(mkmidi, folder / "tone.mid", "tone", "--ms", "3000").read_bytes()

    # Truncated at every chunk boundary, inside each chunk's tag and length, and one byte short.
    cuts = set()
    for offset in chunk_offsets(demo):
        cuts.update({offset, offset + 2, offset + 4, offset + 6, offset + 8, offset + 9})
    cuts.add(len(demo) - 1)
    for cut in sorted(c for c in cuts if 0 < c < len(demo)):
        files.append((f"cut-{cut}", demo[:cut], cut < 14))

    # Lengths that lie: each track's longer and shorter than it is, zero and the largest;
    # the header's; and more or fewer tracks than there are.
    for chunk in (1, 2):
        at = chunk_offsets(tone)[chunk]
        actual = struct.unpack(">I", tone[at + 4:at + 8])[0]
        for name, value in (("long", actual + 1), ("short", actual - 1), ("zero", 0),
                            ("largest", 0xFFFFFFFF)):
            files.append((f"track{chunk}-length-{name}", with_length(tone, chunk, value), False))
    for value in (0, 5, 7, 0xFFFFFFFF):
        files.append((f"header-length-{value}", with_length(tone, 0, value), False))
    for count in (0, 3, 0xFFFF):
        files.append((f"header-tracks-{count}", tone[:10] + struct.pack(">H", count) + tone[12:], False))

    # Huge delta times: many deltas of the largest size, and a quantity that never ends.
    body = b"".join(note(0x0FFFFFFF, ticks=0x0FFFFFFF) for _ in range(200)) + END_OF_TRACK
    files.append(("deltas-largest-many", header(0, 1, 96) + track(body), False))
    files.append(("delta-endless", header(0, 1, 96) + track(b"\xff\xff\xff\xff\xff\x7f\x90\x3c\x40"), False))

    # Huge and odd tempo values.
    slowest = b"\x00\xff\x51\x03\xff\xff\xff" + note(0x0FFFFFFF, ticks=0x0FFFFFFF) + END_OF_TRACK
    files.append(("tempo-slowest", header(0, 1, 1) + track(slowest), False))
    zero = b"\x00\xff\x51\x03\x00\x00\x00" + note(100) + END_OF_TRACK
    files.append(("tempo-zero", header(0, 1, 480) + track(zero), False))
    lying = b"\x00\xff\x51\x7f\x07\xa1\x20" + note(100) + END_OF_TRACK
    files.append(("tempo-length-lies", header(0, 1, 480) + track(lying), False))
    files.append(("division-zero", header(0, 1, 0) + track(note(100) + END_OF_TRACK), False))
    files.append(("division-smpte", header(0, 1, 0xE728) + track(note(100) + END_OF_TRACK), False))

    # Empty tracks, and no tracks at all.
    files.append(("tracks-empty", header(1, 3, 480) + track(b"") * 3, False))
    files.append(("track-only-end", header(0, 1, 480) + track(END_OF_TRACK), False))
    files.append(("tracks-promised-none-there", header(1, 2, 480), False))

    # A thousand tracks with nothing in them.
    files.append(("thousand-empty-tracks", header(1, 1000, 480) + track(END_OF_TRACK) * 1000, False))
    return files


@pytest.fixture(scope="module")
def corpus(mkmidi, tmp_path_factory):
    return broken_corpus(mkmidi, tmp_path_factory.mktemp("broken"))


def error_lines(run):
    """The lines of the player's error box ("Kelvorix: ...") on a run's standard error."""
    return [line for line in run.lines() if line.startswith("Kelvorix: ")]


def check_broken_file_runs(layout, runs, refused, host):
    """Each run reports its error once (or plays) and keeps running while the host runs, then
    ends with exit code 0 once the host has ended."""
    # A run has settled when it has reported the error or opened its audio output.
    def settled(name, run):
        return error_lines(run) or (layout.root / "audio" / f"{name}.wav").exists() or \
            run.proc.poll() is not None
    for name, run in runs.items():
        assert wait_until(lambda: settled(name, run), timeout=RUN_SECONDS), f"{name}: no report, no sound"
    time.sleep(WATCH_SECONDS)
    for name, run in runs.items():
        assert run.proc.poll() is None, f"{name} ended while its host ran: {run.err}"
    end_host(host)
    for name, run in runs.items():
        code = run.wait(END_SECONDS)
        assert code is not None, f"{name} still runs {END_SECONDS} s after its host ended"
        assert code == 0, f"{name}: exit code {code}; {run.err}"
        assert_no_crash_report(run.err)
        reports = error_lines(run)
        if refused[name]:
            assert len(reports) == 1, f"{name}: {run.err!r}"
        else:
            assert len(reports) <= 1, f"{name}: {run.err!r}"
        assert len(run.lines()) == len(reports), f"{name}: {run.err!r}"


def own_slot(layout, name):
    """A runtime folder for one run alone: the run claims a player slot of its own there, so
    that runs started together go side by side instead of handing over to the newest."""
    folder = layout.root / "runtime" / name
    folder.mkdir(mode=0o700, parents=True)
    return str(folder)


def test_broken_files_are_reported_once_and_the_run_ends_with_its_host(layout, corpus, logs):
    # Without a display, and each with a player slot of its own, the runs go side by side.
    (layout.root / "audio").mkdir()
    batch = 12
    for first in range(0, len(corpus), batch):
        host = layout.start_host(seconds=120)
        runs, refused = {}, {}
        for name, data, must_refuse in corpus[first:first + batch]:
            layout.beside(f"{name}.mid", data)
            audio = f"file:{layout.root / 'audio' / name}.wav"
            runs[name] = Run(layout, [f"{name}.mid", "80", "70"], logs / f"{name}.err",
                             env={"KELVORIX_AUDIO": audio, "XDG_RUNTIME_DIR": own_slot(layout, name)})
            refused[name] = must_refuse
        check_broken_file_runs(layout, runs, refused, host)


@pytest.mark.parametrize("kind", ["empty", "format2", "lying-length", "thousand-tracks"])
def test_broken_file_with_the_display_shows_one_box_and_ends_with_its_host(
        layout, mkmidi, display, logs, kind):
    (layout.root / "audio").mkdir()
    make_broken(mkmidi, layout.music_dir / "broken.mid", kind)
    host = layout.start_host(seconds=120)
    run = Run(layout, ["broken.mid", "80", "70"], logs / "run.err", display=True,
              env={"KELVORIX_AUDIO": f"file:{layout.root / 'audio' / 'broken'}.wav"})
    check_broken_file_runs(layout, {"broken": run}, {"broken": kind in ("empty", "format2")}, host)


def place_special(layout, kind):
    """A file beside the executable that is no plain file, or far too large to be one."""
    path = layout.music_dir / f"{kind}.mid"
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "zero-device":
        path.symlink_to("/dev/zero")
    elif kind == "sparse-huge":
        with open(path, "wb") as f:
            f.truncate(200 << 20)  # holes: no disk is used
    elif kind == "dangling-link":
        path.symlink_to(layout.music_dir / "nowhere.mid")
    elif kind == "link-loop":
        path.symlink_to(path)
    return path


# (kind, passes the file gate): a name that cannot be examined counts as no file at all.
SPECIAL_FILES = [("fifo", True), ("zero-device", True), ("sparse-huge", True),
                 ("dangling-link", False), ("link-loop", False)]


def test_special_files_are_reported_once_or_pass_as_missing(layout, logs):
    (layout.root / "audio").mkdir()
    host = layout.start_host(seconds=120)
    runs, refused = {}, {}
    for kind, gate in SPECIAL_FILES:
        place_special(layout, kind)
        run = Run(layout, [f"{kind}.mid", "80", "70"], logs / f"{kind}.err",
                  env={"KELVORIX_AUDIO": f"file:{layout.root / 'audio' / kind}.wav",
                       "XDG_RUNTIME_DIR": own_slot(layout, kind)})
        if gate:
            runs[kind], refused[kind] = run, True
        else:
            # Past no gate, the program ends at once with one line naming the path tried.
            assert run.wait(RUN_SECONDS) == 0, run.err
            assert run.err == f"kelvorix: the MIDI file {layout.music_dir}/{kind}.mid does not exist\n"
    check_broken_file_runs(layout, runs, refused, host)


def test_a_working_folder_that_is_gone_fails_only_the_save(layout):
    # The host removed the folder it started the program in: the list cannot be written (exit
    # code 1), and without a folder above no host is found, so a playing run ends at once.
    layout.beside("theme.mid", b"MThd")
    host = layout.start_host(seconds=120)
    for args, expected in ((["save", "3", "120"], 1), (["theme.mid", "80", "70"], 0), (["exit"], 0)):
        gone = layout.root / "gone"
        gone.mkdir()

        def enter_and_remove(folder=gone):
            os.chdir(folder)
            os.rmdir(folder)

        proc = layout.procs.start(layout.argv(args), cwd=layout.root,
                                  env=layout.env({"KELVORIX_AUDIO": "null"}, display=False),
                                  stderr=subprocess.PIPE, preexec_fn=enter_and_remove)
        _, err = proc.communicate(timeout=RUN_SECONDS)
        assert proc.returncode == expected, f"{args}: {err.decode(errors='replace')}"
        assert_no_crash_report(err.decode(errors="replace"))
        assert not gone.exists()
    end_host(host)


def test_a_working_folder_deeper_than_any_path_buffer(layout):
    # Folders nested past PATH_MAX (4096): the list is still written, and the host in the
    # folder above is still found (the malformed volume then ends the run with code 1).
    start = os.open(".", os.O_RDONLY)
    try:
        os.chdir(layout.root)
        for _ in range(25):
            os.mkdir("d" * 200)
            os.chdir("d" * 200)
        Path("deephost.exe").write_bytes(b"MZ")
        os.mkdir("work")
        os.chdir("work")
        assert len(os.getcwd()) > 4096
        host = layout.procs.start(["deephost.exe", "60"], executable=shutil.which("sleep"))
        for args, code in ((["save", "1", "abc"], 0), (["exit", "x"], 1)):
            proc = layout.procs.start(layout.argv(args), cwd=".", env=layout.env(display=False),
                                      stderr=subprocess.PIPE)
            _, err = proc.communicate(timeout=RUN_SECONDS)
            assert proc.returncode == code, err
        assert Path("pozice/save1.txt").read_bytes() == b"abc"
        end_host(host)
    finally:
        os.fchdir(start)
        os.close(start)


def test_a_save_onto_a_folder_fails_and_leaves_the_folder_whole(layout, logs):
    # The list file's name is taken by a folder with a file in it: the save fails with the
    # input/output error, and neither the folder nor anything in it changes.
    held = layout.music_dir / "pozice" / "save3.txt"
    held.mkdir(parents=True)
    (held / "inside.txt").write_bytes(b"kept")
    before = files_under(layout.music_dir)
    run = Run(layout, ["save", "3", "120", "480"], logs / "save.err")
    assert run.wait(RUN_SECONDS) == 1, run.err
    assert "Exception EInOutError" in run.err, run.err
    assert files_under(layout.music_dir) == before


# ---------------------------------------------------------------- hostile command lines


def files_under(root, skip=()):
    """Every entry under root, but for the folders in skip, as relative path -> bytes (files),
    "folder" or ("link", target)."""
    found = {}
    skip = {Path(p) for p in skip}
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if Path(folder) / d not in skip]
        for name in dirs + names:
            path = Path(folder) / name
            rel = str(path.relative_to(root))
            if path.is_symlink():
                found[rel] = ("link", os.readlink(path))
            elif path.is_dir():
                found[rel] = "folder"
            else:
                found[rel] = path.read_bytes()
    return found


def random_text(rng, lo=1, hi=40):
    """Random bytes without NUL (an argument cannot hold one)."""
    return bytes(rng.randrange(1, 256) for _ in range(rng.randint(lo, hi)))


def random_number(rng):
    choices = [
        lambda: str(rng.randint(-200, 200)),
        lambda: str(rng.choice([0, 1, 100, 2147483647, -2147483648, 2147483648, -2147483649])),
        lambda: "9" * rng.randint(10, 5000),
        lambda: "-" + "9" * rng.randint(10, 300),
        lambda: "$" + "F" * rng.randint(1, 40),
        lambda: "$" + "0" * rng.randint(0, 300) + "8" + "0" * 7,
        lambda: " " * rng.randint(1, 50) + str(rng.randint(0, 99)),
        lambda: "!" + str(rng.randint(-5000, 5000)),
        lambda: "!" + "9" * rng.randint(10, 100),
        lambda: "!",
        lambda: str(rng.randint(0, 9)) + "e" + str(rng.randint(0, 9)),
    ]
    return rng.choice(choices)()


def random_argument(rng):
    kind = rng.random()
    if kind < 0.35:
        return random_number(rng)
    if kind < 0.65:
        return random_text(rng)
    if kind < 0.72:
        return "x" * rng.randint(1000, 120000)  # near the longest argument Linux allows
    if kind < 0.80:
        return rng.choice(["nil", "NIL", "Nil", "save", "info", "exit"])
    if kind < 0.85:
        return ""
    if kind < 0.92:
        return rng.choice(["../x", "/tmp/x", "a/b", "..", ".", "a\\b", "\t", " ", "\n"])
    return random_text(rng, 200, 3000)


def random_command_line(rng):
    first = rng.random()
    if first < 0.25:
        args = ["theme.mid"]
    elif first < 0.50:
        args = [rng.choice(["nil", "NIL", "save", "SAVE", "exit", "Exit", "info"])]
    elif first < 0.60:
        args = ["missing.mid"]
    elif first < 0.65:
        args = ["../" + rng.choice(["x.mid", "quest", ""])]
    else:
        args = [random_argument(rng)]
    args += [random_argument(rng) for _ in range(rng.choice([0, 1, 2, 3, 4, 5, 5, 6, 8]))]
    return args


def shown(args):
    """A command line for a message: long arguments cut short."""
    return repr([a[:40] + (b"..." if isinstance(a, bytes) else "...") if len(a) > 40 else a for a in args])


# Neither the sound server of the tests nor any mixer is touched by these runs.
NO_SOUND = {"PULSE_SERVER": "unix:/nonexistent/kelvorix-test", "KELVORIX_AUDIO": "null"}
COMMAND_LINES = 300
DISPLAY_COMMAND_LINES = 12


def check_pozice(layout):
    """The position list folder under the working folder holds only list files."""
    pozice = layout.music_dir / "pozice"
    if pozice.exists():
        assert pozice.is_dir() and not pozice.is_symlink()
        for entry in pozice.iterdir():
            assert entry.is_file() and entry.name.startswith("save") and entry.name.endswith(".txt"), entry


def outside_the_list(layout, logs):
    """Everything in the layout's folders but the position list folder and the logs."""
    return files_under(layout.root, skip=[layout.music_dir / "pozice", logs])


def test_random_command_lines_end_with_code_0_or_1_and_write_only_the_list(layout, mkmidi, logs):
    make_tone(layout, mkmidi)
    before = outside_the_list(layout, logs)
    rng = random.Random(20241220)
    lines = [random_command_line(rng) for _ in range(COMMAND_LINES)]
    codes = {0: 0, 1: 0}
    batch = 10
    for first in range(0, len(lines), batch):
        # Half the batches run with a host, so that playing runs get that far and then end
        # with it; without a display, copies do not find one another.
        host = layout.start_host(seconds=120) if (first // batch) % 2 == 0 else None
        runs = [Run(layout, args, logs / f"run{first + i}.err", env=NO_SOUND)
                for i, args in enumerate(lines[first:first + batch])]
        deadline = time.monotonic() + WATCH_SECONDS
        for run in runs:
            run.wait(max(0.0, deadline - time.monotonic()))
        if host:
            end_host(host)
        for run in runs:
            code = run.wait(END_SECONDS if host else RUN_SECONDS)
            assert code is not None, f"{shown(run.args)} still runs: {run.err}"
            assert code in (0, 1), f"{shown(run.args)}: exit code {code}; {run.err}"
            assert_no_crash_report(run.err)
            codes[code] += 1
    assert outside_the_list(layout, logs) == before
    check_pozice(layout)
    # The generator reaches both ends.
    assert codes[0] > 0 and codes[1] > 0, codes


def close_visible_windows_of(pid, display_name):
    """Dismisses what a run shows (its boxes): every viewable window it owns is closed."""
    env = tool_env()
    env["DISPLAY"] = display_name
    try:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                             capture_output=True, timeout=5, env=env).stdout.decode()
    except subprocess.TimeoutExpired:
        return
    for window in out.split():
        subprocess.run(["wmctrl", "-i", "-c", window], capture_output=True, timeout=5, env=env)


def test_random_command_lines_with_the_display(layout, mkmidi, display, logs):
    if not shutil.which("xdotool"):
        pytest.skip("xdotool is not installed")
    make_tone(layout, mkmidi)
    before = outside_the_list(layout, logs)
    rng = random.Random(77)
    for i in range(DISPLAY_COMMAND_LINES):
        args = random_command_line(rng)
        if args[0] == "info":
            args[0] = "theme.mid"  # the about window alone waits for a click, not for the host
        host = layout.start_host(seconds=120)
        run = Run(layout, args, logs / f"display{i}.err", env=NO_SOUND, display=True)
        code = run.wait(WATCH_SECONDS)
        end_host(host)
        deadline = time.monotonic() + RUN_SECONDS
        while code is None and time.monotonic() < deadline:
            # A fatal box waits for its OK; the host's end ends everything else.
            close_visible_windows_of(run.proc.pid, display)
            code = run.wait(0.3)
        assert code in (0, 1), f"{shown(args)}: exit code {code}; {run.err}"
        assert_no_crash_report(run.err)
    assert outside_the_list(layout, logs) == before
    check_pozice(layout)


# ---------------------------------------------------------------- closed standard streams


def closing(fds):
    """A preexec function that starts the program with the given descriptors closed, as a
    host that has no console may start it."""
    def apply():
        for fd in fds:
            os.close(fd)
    return apply


@pytest.mark.parametrize("fds", [(2,), (1, 2), (0, 1, 2)], ids=["stderr", "stdout-stderr", "all"])
def test_closed_standard_streams_take_no_text_into_the_files_it_writes(layout, mkmidi, logs, fds):
    # The malformed range is reported while the device, with its audio file, is open: the
    # report must not land in whatever file took the number of standard error.
    make_tone(layout, mkmidi)
    audio = logs / "out.wav"
    host = layout.start_host(seconds=120)
    proc = layout.procs.start(layout.argv(["theme.mid", "80", "70", "x"]), cwd=layout.music_dir,
                              env=layout.env({"KELVORIX_AUDIO": f"file:{audio}"}, display=False),
                              stdin=None, stdout=None, stderr=None, preexec_fn=closing(fds))
    # The file holds its header from the open on (the music only from the play).
    assert wait_until(lambda: audio.exists() and audio.stat().st_size >= 44, timeout=RUN_SECONDS)
    time.sleep(WATCH_SECONDS)
    assert proc.poll() is None
    end_host(host)
    assert proc.wait(timeout=END_SECONDS) == 0
    assert b"valid integer" not in audio.read_bytes()


def test_closed_standard_error_leaves_the_display_connection_whole(layout, mkmidi, display, logs):
    # Standard error closed, the connection to the display may take its number; the error
    # box's text must not be written into it. The box then shows, and the program still ends
    # with its host.
    make_broken(mkmidi, layout.music_dir / "theme.mid", "not-midi")
    host = layout.start_host(seconds=120)
    proc = layout.procs.start(layout.argv(["theme.mid", "80", "70"]), cwd=layout.music_dir,
                              env=layout.env({"KELVORIX_AUDIO": "null"}), stdin=None, stdout=None,
                              stderr=None, preexec_fn=closing((2,)))
    def box_shown():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                             capture_output=True, timeout=5, env=tool_env()).stdout.split()
        return out
    assert wait_until(box_shown, timeout=RUN_SECONDS), "the error box did not show"
    time.sleep(WATCH_SECONDS)
    assert proc.poll() is None, "the program ended while its host ran"
    end_host(host)
    assert proc.wait(timeout=END_SECONDS) == 0


# ---------------------------------------------------------------- the sound server goes away


class PrivatePulse:
    """A sound server of this test alone, with a null sink, that the test may kill."""

    def __init__(self):
        # Short: the socket's path must fit a unix address.
        self.dir = Path(tempfile.mkdtemp(prefix="kvx-pa-"))
        self.runtime = self.dir / "runtime"
        self.runtime.mkdir(mode=0o700)
        (self.dir / "state").mkdir(mode=0o700)
        self.conf = self.dir / "client.conf"
        self.conf.write_text("autospawn = no\n")
        self.env = {
            "XDG_RUNTIME_DIR": str(self.runtime),
            "PULSE_SERVER": f"unix:{self.runtime}/pulse/native",
            "PULSE_CLIENTCONFIG": str(self.conf),
            "PULSE_STATE_PATH": str(self.dir / "state"),
        }

    def tool_env(self):
        env = tool_env()
        env.update(self.env)
        env.pop("DISPLAY", None)
        return env

    def start(self):
        subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "--disallow-exit", "-n",
                        f"--log-target=file:{self.dir}/pulseaudio.log",
                        f"--load=module-null-sink sink_name={TEST_SINK}",
                        "--load=module-native-protocol-unix"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=self.tool_env())
        if not wait_until(self.answers):
            pytest.fail(f"the private sound server did not start: {self.log()}")

    def answers(self):
        try:
            return subprocess.run(["pactl", "info"], capture_output=True, timeout=5,
                                  env=self.tool_env()).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def pid(self):
        try:
            return int((self.runtime / "pulse" / "pid").read_text().strip())
        except (OSError, ValueError):
            return None

    def kill(self):
        pid = self.pid()
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            wait_until(lambda: not Path(f"/proc/{pid}").exists() or
                       "Z" in Path(f"/proc/{pid}/stat").read_text().split()[2:3])

    def streams(self):
        out = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True,
                             timeout=5, env=self.tool_env()).stdout.decode()
        return [line for line in out.splitlines() if line.strip()]

    def record_peak(self, seconds):
        """The loudest sample heard at the sink's monitor for that long (a stream of silence
        keeps the idle null sink rendering meanwhile)."""
        path = self.dir / "heard.raw"
        fmt = ["--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20"]
        with open("/dev/zero", "rb") as zeros:
            keeper = subprocess.Popen(["pacat", "--playback", "--raw", "-d", TEST_SINK, *fmt], stdin=zeros,
                                      env=self.tool_env())
        with open(path, "wb") as out:
            recorder = subprocess.Popen(["parec", "-d", f"{TEST_SINK}.monitor", *fmt], stdout=out,
                                        env=self.tool_env())
            time.sleep(seconds)
            for proc in (recorder, keeper):
                proc.terminate()
                proc.wait(timeout=5)
        samples = array.array("h", path.read_bytes()[: path.stat().st_size // 2 * 2])
        return max((abs(v) for v in samples), default=0)

    def log(self):
        try:
            return (self.dir / "pulseaudio.log").read_text()[-2000:]
        except OSError:
            return ""

    def close(self):
        self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def private_pulse():
    if not shutil.which("pulseaudio") or not shutil.which("pactl"):
        pytest.skip("pulseaudio is not installed")
    server = PrivatePulse()
    try:
        server.start()
        yield server
    finally:
        server.close()


# What the program says about its sound server, and the level above which the tone (at the
# MIDI volume 70 of the runs below) counts as heard.
AWAY = "kelvorix: the sound server went away; the music goes on once it is back"
STILL_AWAY = "kelvorix: still no sound server after 2 s; looking for it until the music ends"
BACK = "kelvorix: the sound server is back; the music plays on"
NOT_THERE = "kelvorix: the sound server does not answer; the music starts once it does"
HEARD = 200


@pytest.mark.parametrize("with_display", [False, True], ids=["no-display", "display"])
def test_sound_server_killed_and_started_again_while_music_plays(
        layout, mkmidi, private_pulse, logs, with_display):
    if with_display and not display_answers():
        pytest.skip("no X display answers")
    make_tone(layout, mkmidi)
    host = layout.start_host(seconds=120)
    env = dict(private_pulse.env, KELVORIX_AUDIO=None)
    run = Run(layout, ["theme.mid", "80", "70"], logs / "run.err", env=env, display=with_display)
    assert wait_until(lambda: private_pulse.streams(), timeout=RUN_SECONDS), \
        f"the music stream did not reach the sound server: {run.err}"

    private_pulse.kill()
    assert run.wait(2 * WATCH_SECONDS) is None, f"the program ended with the sound server: {run.err}"
    private_pulse.start()
    back = time.monotonic()
    # The music's stream comes back by itself, and the music is heard again.
    assert wait_until(lambda: private_pulse.streams(), timeout=3.0), \
        f"no music stream 3 s after the server came back: {run.err}"
    heard = private_pulse.record_peak(2.0)
    assert time.monotonic() - back < 3.0 + 2.0 + 2.0, "the recording took too long"  # its own 2 s, and room
    assert heard > HEARD, f"the music was not heard after the server came back (peak {heard}): {run.err}"
    assert run.wait(WATCH_SECONDS) is None, f"the program ended when the server came back: {run.err}"
    # One line when the server went away, one when it came back (and one between them when
    # the server took more than 2 s to come back).
    said = [line for line in run.lines() if "sound server" in line]
    assert said in ([AWAY, BACK], [AWAY, STILL_AWAY, BACK]), run.err

    # It still watches its host.
    end_host(host)
    assert run.wait(END_SECONDS) == 0, run.err
    assert_no_crash_report(run.err)


def test_no_sound_server_and_no_sound_card_is_said_and_the_server_looked_for(layout, mkmidi, logs, tmp_path):
    # With no server to reach, the device falls back to ALSA; on a machine without a card
    # that fails too: the program says so, and once more after 2 s, and goes on looking
    # for a server until its host ends.
    if Path("/dev/snd").exists():
        pytest.skip("this machine has a sound card")
    make_tone(layout, mkmidi)
    empty = tmp_path / "runtime"
    empty.mkdir(mode=0o700)
    host = layout.start_host(seconds=120)
    run = Run(layout, ["theme.mid", "80", "70"], logs / "run.err",
              env={"KELVORIX_AUDIO": None, "PULSE_SERVER": None, "XDG_RUNTIME_DIR": str(empty)})
    assert wait_until(lambda: len(run.lines()) >= 2, timeout=RUN_SECONDS), run.err
    # It goes on watching its host: no output is no reason to end.
    assert run.wait(WATCH_SECONDS) is None, run.err
    end_host(host)
    assert run.wait(END_SECONDS) == 0, run.err
    assert run.lines() == [NOT_THERE, STILL_AWAY]


def test_a_sound_server_that_starts_after_the_program_gets_the_music(layout, mkmidi, private_pulse, logs):
    make_tone(layout, mkmidi)
    host = layout.start_host(seconds=120)
    private_pulse.kill()
    run = Run(layout, ["theme.mid", "80", "70"], logs / "run.err", env=dict(private_pulse.env, KELVORIX_AUDIO=None))
    # The server stays away until the program has said that it still is after 2 s (a loaded
    # or sanitized build takes a while to get there).
    assert wait_until(lambda: STILL_AWAY in run.lines(), timeout=30.0), run.err
    assert run.wait(0) is None, run.err
    private_pulse.start()
    assert wait_until(lambda: private_pulse.streams(), timeout=3.0), \
        f"no music stream 3 s after the server started: {run.err}"
    heard = private_pulse.record_peak(2.0)
    assert heard > HEARD, f"the music was not heard once the server started (peak {heard}): {run.err}"
    end_host(host)
    assert run.wait(END_SECONDS) == 0, run.err
    assert [line for line in run.lines() if "sound server" in line] == [NOT_THERE, STILL_AWAY, BACK], run.err


# ---------------------------------------------------------------- the X server goes away


class PrivateX:
    """An X server of this test alone. Xvfb picks the display number itself (-displayfd),
    so a lock file left by a server that was killed does not stand in the way. -noreset: a
    server with no window manager resets whenever its last client leaves (the readiness probe
    below), and a client that connects during that reset is refused."""

    def __init__(self, procs):
        self.proc = None
        read_end, write_end = os.pipe()
        try:
            proc = procs.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
                                "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as numbers:
            # Xvfb writes the number once it listens; the pipe closes empty if it ends first.
            ready, _, _ = select.select([numbers], [], [], WAIT_TIMEOUT)
            number = numbers.readline().strip() if ready else b""
        if not number.isdigit() or proc.poll() is not None:
            pytest.fail("no private X server started")
        self.proc, self.number, self.display = proc, int(number), f":{int(number)}"
        if not wait_until(lambda: answers("xdpyinfo", "-display", self.display)):
            pytest.fail(f"the private X server on {self.display} does not answer")

    def tidy(self):
        """A server ended by SIGKILL leaves its lock file and socket behind: remove them."""
        if self.proc is None or self.proc.poll() is None:
            return
        lock = Path(f"/tmp/.X{self.number}-lock")
        try:
            if lock.read_text().strip() == str(self.proc.pid):
                lock.unlink()
                Path(f"/tmp/.X11-unix/X{self.number}").unlink(missing_ok=True)
        except OSError:
            pass

    def windows_titled(self, title):
        env = tool_env()
        env["DISPLAY"] = self.display
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, timeout=5,
                              env=env).stdout.decode(errors="replace")
        return [line for line in tree.splitlines() if f'"{title}"' in line]


@pytest.fixture
def private_x(procs):
    if not shutil.which("Xvfb") or not shutil.which("xdpyinfo"):
        pytest.skip("Xvfb is not installed")
    server = PrivateX(procs)
    yield server
    if server.proc.poll() is None:
        server.proc.terminate()
        try:
            server.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.proc.kill()
            server.proc.wait(timeout=5)
    server.tidy()


def start_on_private_x(layout, mkmidi, private_x, logs, how, audio="null"):
    """A run on the private X server, once its window shows: playing a tone, showing the error
    box of a broken file, or showing the about window alone ("info")."""
    args = ["theme.mid", "80", "70"]
    if how == "error-box":
        make_broken(mkmidi, layout.music_dir / "theme.mid", "not-midi")
    elif how == "about-window":
        args = ["info"]
    else:
        make_tone(layout, mkmidi)
    run = Run(layout, args, logs / "run.err", display=True,
              env={"DISPLAY": private_x.display, "KELVORIX_AUDIO": audio})
    # Every one of these shows a window with the application's title: the player's, or the
    # default title of "kelvorix" that the about window alone keeps.
    title = "kelvorix" if how == "about-window" else "Kelvorix"
    assert wait_until(lambda: private_x.windows_titled(title), timeout=RUN_SECONDS), run.err
    if how == "error-box":
        assert wait_until(lambda: any(line.startswith("Kelvorix: ") for line in run.lines()),
                          timeout=RUN_SECONDS), run.err
    time.sleep(0.5)
    assert run.proc.poll() is None, run.err
    return run


@pytest.mark.parametrize("how", ["playing", "error-box", "about-window"])
@pytest.mark.parametrize("kill", [signal.SIGTERM, signal.SIGKILL], ids=["term", "kill"])
def test_x_server_gone_ends_the_program_cleanly(layout, mkmidi, private_x, logs, how, kill):
    host = layout.start_host(seconds=120)
    run = start_on_private_x(layout, mkmidi, private_x, logs, how)

    private_x.proc.send_signal(kill)
    private_x.proc.wait(timeout=10)
    assert run.wait(END_SECONDS) == 0, run.err
    assert_no_crash_report(run.err)
    end_host(host)


def with_window_manager(server, procs):
    """openbox on a private X server, once it has taken the screen over."""
    env = tool_env()
    env["DISPLAY"] = server.display
    procs.start(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_until(lambda: b"_NET_SUPPORTING_WM_CHECK" in subprocess.run(
            ["xprop", "-root", "-display", server.display], capture_output=True, timeout=5, env=env).stdout):
        pytest.fail(f"openbox did not take {server.display} over")


X_SERVER_ENDS = 10


@pytest.mark.parametrize("kill", [signal.SIGTERM, signal.SIGKILL], ids=["term", "kill"])
def test_x_server_ended_again_and_again_while_music_plays_never_crashes_the_program(
        layout, mkmidi, procs, logs, sound_server, kill):
    """A desktop whose X server ends under a playing copy, ten times over: each run ends by
    itself with exit code 0, never by a signal, however far Xlib had got with the connection
    (a window manager on the server, the music on the sound server, as on a desktop)."""
    if not all(shutil.which(tool) for tool in ("Xvfb", "xdpyinfo", "openbox", "xprop")):
        pytest.skip("Xvfb, xdpyinfo, openbox or xprop is not installed")
    make_tone(layout, mkmidi)
    host = layout.start_host(seconds=600)
    codes = []
    for attempt in range(X_SERVER_ENDS):
        server = PrivateX(procs)
        try:
            with_window_manager(server, procs)
            run = Run(layout, ["theme.mid", "80", "70"], logs / f"run{attempt}.err", display=True,
                      env={"DISPLAY": server.display})
            assert wait_until(lambda: server.windows_titled("Kelvorix"), timeout=RUN_SECONDS), run.err
            # The moment varies from run to run: a tick's worth of steps.
            time.sleep(0.2 + 0.012 * attempt)
            server.proc.send_signal(kill)
            server.proc.wait(timeout=10)
            code = run.wait(END_SECONDS)
            codes.append(code)
            assert code == 0, f"run {attempt}: exit code {code}: {run.err}"
            assert_no_crash_report(run.err)
        finally:
            if server.proc.poll() is None:
                server.proc.kill()
                server.proc.wait(timeout=5)
            server.tidy()
    print(f"{kill.name}: exit codes {codes}")
    end_host(host)


# A configuration of fontconfig's that names no font at all, as in a container or a minimal
# runtime without fonts.
NO_FONTS = "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n"


@pytest.mark.parametrize("how", ["playing", "error-box"])
def test_no_font_at_all_still_ends_cleanly(layout, mkmidi, display, logs, tmp_path, how):
    """Without any font the windows show without text, and the program ends with its host."""
    fonts = tmp_path / "fonts.conf"
    fonts.write_text(NO_FONTS)
    host = layout.start_host(seconds=120)
    if how == "error-box":
        make_broken(mkmidi, layout.music_dir / "theme.mid", "not-midi")
    else:
        make_tone(layout, mkmidi)
    run = Run(layout, ["theme.mid", "80", "70"], logs / "run.err", display=True,
              env={"FONTCONFIG_FILE": str(fonts), "KELVORIX_AUDIO": "null"})
    if how == "error-box":
        assert wait_until(lambda: any(line.startswith("Kelvorix: ") for line in run.lines()),
                          timeout=RUN_SECONDS), run.err
    time.sleep(WATCH_SECONDS)
    assert run.proc.poll() is None, run.err
    end_host(host)
    assert run.wait(END_SECONDS) == 0, run.err
    assert_no_crash_report(run.err)


def test_copies_that_name_one_status_file_still_hand_over_and_exit_ends_them(layout, mkmidi, logs, tmp_path):
    """Launchers that share one status file: a later copy goes on without it (said once), so
    the music still changes and `exit` still ends the copy that plays."""
    status = tmp_path / "status"
    status.write_text("")
    make_tone(layout, mkmidi)
    host = layout.start_host(seconds=120)
    env = {"KELVORIX_STATUS_FILE": str(status), "KELVORIX_AUDIO": "null"}
    older = Run(layout, ["theme.mid", "80", "70"], logs / "older.err", env=env)
    assert wait_until(lambda: status.read_text() == "running\n", timeout=RUN_SECONDS), older.err
    newer = Run(layout, ["theme.mid", "80", "70"], logs / "newer.err", env=env)
    assert older.wait(END_SECONDS) == 0, f"the older copy did not give way: {older.err}"
    time.sleep(WATCH_SECONDS)
    assert newer.proc.poll() is None, newer.err
    assert [line for line in newer.lines() if "status file" in line] == [
        f"kelvorix: the status file {status} cannot be used (another process holds it); "
        "nobody can wait for this copy"], newer.err
    ended = layout.run("exit", env=env, display=False, timeout=RUN_SECONDS)
    assert ended.returncode == 0, ended.stderr
    assert newer.wait(END_SECONDS) == 0, newer.err
    assert_no_crash_report(older.err + newer.err)
    end_host(host)


WAV_BYTES_A_SECOND = 44100 * 4


@pytest.mark.parametrize("how", ["playing", "error-box"])
def test_stopped_x_server_does_not_keep_the_program_past_its_host(layout, mkmidi, private_x, logs, how):
    """The X server stops answering (SIGSTOP) and the host ends: the program ends all the
    same, without waiting for the server, its music stopped before its windows go (the
    order is checked on the fake backend; here the time it played on is shown)."""
    host = layout.start_host(seconds=120)
    audio = layout.root / "music.wav"
    run = start_on_private_x(layout, mkmidi, private_x, logs, how, audio=f"file:{audio}")

    private_x.proc.send_signal(signal.SIGSTOP)
    try:
        time.sleep(0.3)
        host.kill()
        host.wait(timeout=5)
        ended = time.monotonic()
        audio_then = audio.stat().st_size if audio.exists() else 0
        code = run.wait(END_SECONDS)
        took = time.monotonic() - ended
    finally:
        private_x.proc.send_signal(signal.SIGCONT)
    assert code == 0, f"still running {END_SECONDS} s after its host ended: {run.err}"
    music = ((audio.stat().st_size if audio.exists() else 0) - audio_then) / WAV_BYTES_A_SECOND
    print(f"{how}: ended {took:.2f} s after its host with the X server stopped, "
          f"{music:.2f} s of music after the host's end")
    assert_no_crash_report(run.err)


# ---------------------------------------------------------------- no slot, no overlap


def overlap_and_gap_ms(wav, low_hz, high_hz, hop_ms=10, window_ms=20):
    """The longest stretch in which both tunes sound (each within 30 dB of its loudest), and
    the silence from the low tune's last sound to the high tune's first."""
    from test_hand_over import goertzel_levels
    rate = wav.rate
    window, hop = rate * window_ms // 1000, rate * hop_ms // 1000
    low = goertzel_levels(wav.samples, wav.channels, rate, low_hz, window, hop)
    high = goertzel_levels(wav.samples, wav.channels, rate, high_hz, window, hop)
    low_on = [v > max(low) / 31.6 for v in low]
    high_on = [v > max(high) / 31.6 for v in high]
    assert any(low_on) and any(high_on), "one of the tunes was never heard"
    together = longest = 0
    for a, b in zip(low_on, high_on):
        together = together + 1 if a and b else 0
        longest = max(longest, together)
    last_low = len(low_on) - 1 - low_on[::-1].index(True)
    gap_ms = (high_on.index(True) - last_low) * hop_ms - window_ms
    return ((longest - 1) * hop_ms + window_ms if longest else 0), gap_ms


def test_where_the_slot_cannot_be_used_two_tunes_still_never_sound_together(
        kelvorix_binary, procs, record, display, tmp_path):
    """Neither the runtime folder nor the temporary folder can take the slot: the quit
    message alone hands over, and the newer copy's music waits until the older copy's window
    has gone. The program has a name of its own here: copies that other test runs start on
    this machine are no concern of this test's."""
    from test_hand_over import tone_file
    layout = Layout(tmp_path / "game", kelvorix_binary, procs, program_name=f"kelvorix-{secrets.token_hex(3)}")
    (tmp_path / "a file").write_text("x")
    env = {"KELVORIX_AUDIO": None, "XDG_RUNTIME_DIR": str(tmp_path / "gone"), "TMPDIR": str(tmp_path / "a file")}
    tone_file(layout.music_dir / "low.mid", 60)
    tone_file(layout.music_dir / "high.mid", 69)
    host = layout.start_host(seconds=120)
    recording = record()
    older = layout.spawn("low.mid", "nil", "nil", env=env)
    wait_for_stream(older)
    time.sleep(1.5)
    newer = layout.spawn("high.mid", "nil", "nil", env=env)
    assert wait_exit(older, END_SECONDS, "the older copy") == 0
    wait_for_stream(newer)
    time.sleep(1.5)
    wav = recording.stop()
    overlap_ms, gap_ms = overlap_and_gap_ms(wav, 261.63, 440.0)
    print(f"\nwithout the slot: longest stretch with both tunes {overlap_ms} ms, silence between them {gap_ms} ms")
    assert overlap_ms <= 50, f"both tunes sounded together for {overlap_ms} ms"
    err = newer.stderr.read1().decode(errors="replace") if newer.poll() is not None else ""
    assert newer.poll() is None, err
    end_host(host)
    assert wait_exit(newer, END_SECONDS, "the newer copy") == 0


def test_a_runtime_folder_that_fills_while_music_plays_still_changes_the_music(
        kelvorix_binary, procs, mkmidi, display, tmp_path):
    """The runtime folder fills after the third change: every later copy still plays (its claim
    cannot be stored, but the standing claim is older), the one it replaces ends by the quit
    message, and once there is room again the slot hands over as before."""
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
        pytest.skip("needs a mount namespace (root, unshare and nsenter)")
    layout = Layout(tmp_path / "game", kelvorix_binary, procs, program_name=f"kelvorix-{secrets.token_hex(3)}")
    make_tone(layout, mkmidi)
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    # A small file system in place of the runtime folder, in a mount namespace that the copies enter.
    keeper = procs.start(["unshare", "-m", "--propagation", "private", "sh", "-c",
                          f"mount -t tmpfs -o size=64k,mode=700 tmpfs {runtime} && echo ready && exec sleep 600"],
                         stdout=subprocess.PIPE)
    ready, _, _ = select.select([keeper.stdout], [], [], WAIT_TIMEOUT)
    if not ready or keeper.stdout.readline().strip() != b"ready":
        pytest.skip("no tmpfs could be mounted in a mount namespace")
    inside = ["nsenter", "-t", str(keeper.pid), "-m", f"--wd={layout.music_dir}", "--"]
    env = layout.env({"KELVORIX_AUDIO": "null", "XDG_RUNTIME_DIR": str(runtime)}, display=True)
    filler = runtime / "kelvorix" / "filler"
    claim = runtime / "kelvorix" / f"{layout.exe.name}.claim"

    def settled(pid):
        # The copy's own claim, stored again without the copy it waited for once that one ended.
        text = subprocess.run(inside + ["cat", str(claim)], capture_output=True).stdout.decode(errors="replace")
        return f"player {pid} " in text and " after " not in text

    host = layout.start_host(seconds=120)
    runs = []
    for change in range(7):
        if change == 3:
            # The folder fills once the playing copy has stored its last claim (a slow start may
            # still be at it after the watch).
            assert wait_until(lambda: settled(runs[-1][0].pid), timeout=WAIT_TIMEOUT), "copy 2 did not settle"
            subprocess.run(inside + ["sh", "-c", f"cat /dev/zero > {filler} 2>/dev/null; true"], check=True)
        if change == 6:
            subprocess.run(inside + ["rm", "-f", str(filler)], check=True)
        log = tmp_path / f"copy{change}.err"
        with open(log, "wb") as err:
            runs.append((procs.start(inside + [os.fsencode(layout.exe), "theme.mid", "nil", "nil"],
                                     cwd=layout.music_dir, env=env, stderr=err), log))
        if change > 0:
            assert wait_exit(runs[-2][0], END_SECONDS, f"copy {change - 1}") == 0
        time.sleep(WATCH_SECONDS)
        copy, log = runs[-1]
        assert copy.poll() is None, f"copy {change} did not play: {log.read_text(errors='replace')}"
    for change, (copy, log) in enumerate(runs):
        lines = [line for line in log.read_text(errors="replace").splitlines() if line]
        # The copies that met the full folder say so once; the others say nothing.
        if 3 <= change <= 5:
            assert len(lines) == 1 and "the player slot cannot be used" in lines[0], (change, lines)
        else:
            assert lines == [], (change, lines)
    end_host(host)
    assert wait_exit(runs[-1][0], END_SECONDS, "the last copy") == 0


# ---------------------------------------------------------------- crowds of copies


def copies_alive(runs):
    return [run for run in runs if run.proc.poll() is None]


def kelvorix_streams():
    return [s for s in sink_inputs() if s["properties"].get("application.name") == "Kelvorix"]


def start_crowd(layout, logs, count, spacing):
    runs = []
    for i in range(count):
        runs.append(Run(layout, ["theme.mid", "80", "70"], logs / f"copy{i}.err", display=True,
                        env={"KELVORIX_AUDIO": None}))
        if spacing:
            time.sleep(spacing)
    return runs


def end_crowd(runs, host):
    end_host(host)
    for i, run in enumerate(runs):
        code = run.wait(END_SECONDS)
        assert code == 0, f"copy {i}: exit code {code}; {run.err}"
        assert_no_crash_report(run.err)


def test_twenty_copies_fifty_ms_apart_leave_exactly_one_playing(
        layout, mkmidi, display, sound_server, logs):
    # The copies hand over through the player slot, however far each has come in its
    # start-up when the next one starts: the last one started is left, alone.
    make_tone(layout, mkmidi)
    host = layout.start_host(seconds=120)
    runs = start_crowd(layout, logs, 20, 0.05)
    time.sleep(1.0)
    # The sanitizer build on two cores takes seconds for twenty starts.
    wait_until(lambda: len(copies_alive(runs)) <= 1, timeout=CROWD_SECONDS)
    alive = copies_alive(runs)
    assert [runs.index(r) for r in alive] == [19], f"copies {[runs.index(r) for r in alive]} of 20 still run"
    survivor = alive[0]
    streams = wait_until(lambda: [s for s in kelvorix_streams()
                                  if s["properties"].get("application.process.id") == str(survivor.proc.pid)])
    assert streams, "the copy that runs plays no stream"
    assert len(kelvorix_streams()) == 1, kelvorix_streams()
    end_crowd(runs, host)


def test_twenty_copies_started_at_once_all_end_with_their_host(layout, mkmidi, display, sound_server, logs):
    # Copies started together all claim the player slot while the others are still on
    # their way: each copy that finds a newer claim ends before it opens the synthesizer,
    # and the one started last plays on alone until its host ends.
    make_tone(layout, mkmidi)
    host = layout.start_host(seconds=120)
    runs = start_crowd(layout, logs, 20, 0)
    wait_until(lambda: len(copies_alive(runs)) <= 1, timeout=CROWD_SECONDS)
    alive = copies_alive(runs)
    print(f"copies started at once: {len(alive)} of {len(runs)} still run once the crowd settled")
    assert [runs.index(r) for r in alive] == [19], f"copies {[runs.index(r) for r in alive]} of 20 still run"
    end_crowd(runs, host)


# A host whose main thread ends (pthread_exit) while another thread of it runs on, as some
# games do: a zombie leader that still runs. It waits for a line on its standard input first.
MAIN_THREAD_ENDS = (
    "import ctypes, sys, threading, time\n"
    "threading.Thread(target=time.sleep, args=(120,)).start()\n"
    "sys.stdin.readline()\n"
    "ctypes.CDLL(None).pthread_exit(None)\n"
)


def test_a_host_whose_main_thread_ended_still_runs(tmp_path, kelvorix_binary, procs, mkmidi):
    # A name the kernel keeps whole (15 bytes at most), for it is read from the stat file then.
    layout = Layout(tmp_path, kelvorix_binary, procs, host_name=f"q-{os.urandom(3).hex()}.exe")
    shutil.copy2(sys.executable, layout.host_exe)
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    host = procs.start([str(layout.host_exe), "-c", MAIN_THREAD_ENDS], cwd=layout.host_dir,
                       stdin=subprocess.PIPE)
    env = {"KELVORIX_AUDIO": "null", "XDG_RUNTIME_DIR": str(tmp_path)}
    playing = layout.spawn("theme.mid", "nil", "nil", env=env, display=False)
    time.sleep(1.5)
    assert playing.poll() is None, playing.stderr.read().decode(errors="replace")

    host.stdin.write(b"go\n")
    host.stdin.flush()
    stat = Path(f"/proc/{host.pid}/stat")
    assert wait_until(lambda: ") Z " in stat.read_text(), timeout=10), "the main thread did not end"
    assert "Threads:\t2" in Path(f"/proc/{host.pid}/status").read_text()
    # The copy that plays keeps playing, and one started now plays too (after the first ends).
    time.sleep(1.5)
    assert playing.poll() is None, playing.stderr.read().decode(errors="replace")
    started = layout.spawn("theme.mid", "nil", "nil", env=env, display=False)
    assert wait_exit(playing, 10, "the older copy") == 0
    time.sleep(1.5)
    assert started.poll() is None, started.stderr.read().decode(errors="replace")

    # Once the last thread has ended, so has the host.
    os.killpg(host.pid, signal.SIGKILL)
    assert wait_exit(started, 10, "the copy after its host ended") == 0


# ---------------------------------------------------------------- a SoundFont that cannot be loaded

USUAL_SOUNDFONTS = [Path("/usr/share/sounds/sf2/default-GM.sf2"), Path("/usr/share/sounds/sf2/FluidR3_GM.sf2"),
                    Path("/usr/share/sounds/sf2/TimGM6mb.sf2")]


def broken_soundfont(kind, path):
    if kind == "cut short":
        # The start of a real one, as a download that broke off leaves it.
        with open(TEST_SOUNDFONT, "rb") as whole:
            path.write_bytes(whole.read(200_000))
    else:
        # A DLS collection under a SoundFont's name.
        body = b"DLS " + b"colh" + struct.pack("<I", 4) + struct.pack("<I", 0)
        path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)
    return path


@pytest.mark.parametrize("kind", ["cut short", "DLS"])
def test_a_soundfont_that_cannot_be_loaded_gives_way_to_the_usual_ones(layout, mkmidi, logs, kind):
    if not TEST_SOUNDFONT.exists() or not any(p.exists() for p in USUAL_SOUNDFONTS):
        pytest.skip("needs a SoundFont in the usual places")
    make_tone(layout, mkmidi)
    font = broken_soundfont(kind, layout.music_dir / "broken.sf2")
    audio = logs / "out.wav"
    host = layout.start_host(seconds=120)
    err = logs / "err.txt"
    with open(err, "wb") as stream:
        proc = layout.procs.start(layout.argv(["theme.mid", "nil", "nil"]), cwd=layout.music_dir,
                                  env=layout.env({"KELVORIX_AUDIO": f"file:{audio}", "KELVORIX_SOUNDFONT": str(font)},
                                                 display=False), stderr=stream)
    assert wait_until(lambda: audio.exists() and audio.stat().st_size > 44 + 4 * 44100, timeout=RUN_SECONDS), \
        err.read_text(errors="replace")
    assert proc.poll() is None, err.read_text(errors="replace")
    end_host(host)
    assert proc.wait(timeout=END_SECONDS) == 0
    said = err.read_text(errors="replace")
    fault = "it is cut short" if kind == "cut short" else "it is a DLS file, not a SoundFont"
    assert f"kelvorix: the SoundFont {font} (KELVORIX_SOUNDFONT) cannot be loaded ({fault}); using /" in said, said
    assert "CRITICAL" not in said and "could not be loaded" not in said, said
    wav = read_wav(audio)
    assert max(abs(s) for s in wav.samples) > 1000, "the music is silent"


# ---------------------------------------------------------------- an address-space limit


def address_space_of(mb):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (mb << 20, mb << 20))
    return apply


@pytest.fixture
def unsanitized(kelvorix_binary):
    # The sanitizers reserve terabytes of address space for their own bookkeeping.
    if sanitized(kelvorix_binary):
        pytest.skip("the sanitized build cannot run under an address-space limit")


def test_a_copy_plays_in_750_mb_of_address_space(layout, mkmidi, display, sound_server, logs, unsanitized):
    # Each connection to the sound server maps the server's memory pools (256 MB): the
    # copy holds only the ones it uses while it plays, the music's and the game's streams'.
    # (With TimGM6mb; FluidR3_GM's samples take 141 MB more.)
    if not TEST_SOUNDFONT.exists():
        pytest.skip(f"needs {TEST_SOUNDFONT}")
    make_tone(layout, mkmidi)
    host = layout.start_host(seconds=120)
    run = Run(layout, ["theme.mid", "80", "70"], logs / "run.err", display=True, env={"KELVORIX_AUDIO": None},
              preexec_fn=address_space_of(750))
    streams = wait_until(lambda: [s for s in kelvorix_streams()
                                  if s["properties"].get("application.process.id") == str(run.proc.pid)],
                         timeout=RUN_SECONDS)
    assert streams, f"no music stream under the limit: {run.err}"
    end_host(host)
    assert run.wait(END_SECONDS) == 0, run.err
    assert run.lines() == [], run.err


def test_a_soundfont_too_large_for_the_address_space_left_is_said_with_the_reason(
        layout, mkmidi, logs, unsanitized):
    # The synthesizer's loader does not check all of its allocations: a font the space left
    # cannot take is refused before it is read, with the system's reason, and the copy
    # stays silent until its host ends, as for any font that cannot be loaded.
    whole = Path("/usr/share/sounds/sf2/FluidR3_GM.sf2")
    if not whole.exists():
        pytest.skip("needs FluidR3_GM.sf2 (fluid-soundfont-gm)")
    make_tone(layout, mkmidi)
    for mb in (150, 200):
        host = layout.start_host(seconds=120)
        run = Run(layout, ["theme.mid", "nil", "nil"], logs / f"run{mb}.err",
                  env={"KELVORIX_AUDIO": "null", "KELVORIX_SOUNDFONT": str(whole)}, preexec_fn=address_space_of(mb))
        said = f"Kelvorix: The SoundFont {whole} could not be loaded (Cannot allocate memory)"
        assert wait_until(lambda: run.lines(), timeout=RUN_SECONDS), f"{mb} MB: nothing said"
        assert run.wait(WATCH_SECONDS) is None, f"{mb} MB: {run.err}"
        end_host(host)
        assert run.wait(END_SECONDS) == 0, f"{mb} MB: {run.err}"
        assert run.lines() == [said], f"{mb} MB: {run.err}"
