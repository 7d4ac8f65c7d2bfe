"""How copies hand over through the player slot: however many copies start and however
they start, with a display or without, exactly one plays, and it is the newest; "exit"
ends every copy; the older copy's music stops before the newer copy's sounds; a slot
that cannot be used leaves the program playing on the quit message alone."""

import math
import os
import shutil
import signal
import struct
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import (TIME_FACTOR, command_line, make_midi, sink_inputs, stream_of, wait_exit, wait_exit_timed,
                      wait_for_stream, wait_until)

# How long a crowd may take until one copy is left: the copies that lose end at once,
# but on a loaded two-core machine (or the sanitizer build) twenty starts take a while.
SETTLE_SECONDS = 20.0
# Bound of a run's end once it has been overtaken or its host has ended.
END_SECONDS = 10.0
# What the slot's lines on standard error say when it cannot be used.
FALLBACK = "copies hand over by the quit message alone"
# What the line says when the runtime folder cannot be used and the slot is kept in the
# temporary folder instead.
TEMPORARY_FOLDER = "the runtime folder cannot be used ("


def slot_folder():
    return Path(os.environ["XDG_RUNTIME_DIR"]) / "kelvorix"


def claim_text(kind, pid, start):
    return f"kelvorix player slot 1\n{kind} {pid} {start}\n"


def start_time(pid):
    """The start time of a process in clock ticks since boot, as /proc gives it."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    return int(stat[stat.rindex(")") + 2:].split()[19])


def alive(runs):
    return [p for p in runs if p.poll() is None]


def start_copies(layout, count, spacing=0.0, display=True, audio="null"):
    """Starts count copies that play theme.mid, spacing seconds apart."""
    runs = []
    for _ in range(count):
        runs.append(layout.procs.start(layout.argv(["theme.mid", "80", "70"]), cwd=layout.music_dir,
                                       env=layout.env({"KELVORIX_AUDIO": audio}, display)))
        if spacing:
            time.sleep(spacing)
    return runs


def one_left(runs):
    """Waits until only one copy runs; gives it (None when more stay, or none)."""
    wait_until(lambda: len(alive(runs)) <= 1, timeout=SETTLE_SECONDS)
    left = alive(runs)
    return left[0] if len(left) == 1 else None


@pytest.fixture
def slot_env():
    """Needs the runtime folder of the test environment, where the slot lives."""
    if not os.environ.get("XDG_RUNTIME_DIR"):
        pytest.skip("no XDG_RUNTIME_DIR (scripts/testenv.sh env)")


def tone_file(path, key, seconds=60, program=79):
    """A MIDI file of one ocarina note (close to a pure tone), struck again every second."""
    division = 480  # at 120 beats per minute: 960 ticks a second
    body = bytes([0x00, 0xC0, program])
    for _ in range(seconds):
        body += bytes([0x00, 0x90, key, 100]) + bytes([0x87, 0x40, 0x80, key, 0])  # 960 ticks
    body += b"\x00\xff\x2f\x00"
    data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, division) + b"MTrk" + struct.pack(">I", len(body)) + body
    Path(path).write_bytes(data)
    return Path(path)


# ---------------------------------------------------------------- crowds


@pytest.mark.parametrize("display", [True, False], ids=["display", "no-display"])
def test_copies_started_at_once_leave_exactly_the_last_one(layout, mkmidi, slot_env, display, request):
    if display:
        request.getfixturevalue("display")
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    host = layout.start_host(seconds=120)
    runs = start_copies(layout, 20, display=display)
    time.sleep(1.0)
    left = one_left(runs)
    print(f"\n{len(alive(runs))} of 20 copies run after the crowd settled")
    assert left is runs[-1], f"copies {[runs.index(r) for r in alive(runs)]} of 20 run"
    assert all(p.returncode == 0 for p in runs[:-1]), [p.returncode for p in runs]
    host.terminate()
    assert wait_exit(left, END_SECONDS, "the last copy after its host ended") == 0


def busy_cores(procs):
    """One busy loop on every core this test may use, for as long as the test runs."""
    return [procs.start(["sh", "-c", "while :; do :; done"]) for _ in range(len(os.sched_getaffinity(0)))]


def test_copies_fifty_ms_apart_while_every_core_is_busy_leave_exactly_the_last_one(
        layout, mkmidi, slot_env, sound_server):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    host = layout.start_host(seconds=120)
    busy = busy_cores(layout.procs)
    try:
        runs = start_copies(layout, 20, spacing=0.05, display=False, audio=None)
        time.sleep(1.0)
        left = one_left(runs)
        assert left is runs[-1], f"copies {[runs.index(r) for r in alive(runs)]} of 20 run"
        streams = wait_until(lambda: stream_of(left.pid))
        assert streams, "the copy left plays no stream"
        assert [s for s in sink_inputs() if s["properties"].get("application.name") == "Kelvorix"] == [streams]
    finally:
        for p in busy:
            p.kill()
    host.terminate()
    assert wait_exit(left, END_SECONDS, "the last copy after its host ended") == 0


# ---------------------------------------------------------------- without a display


def test_without_a_display_a_newer_copy_ends_the_older_and_exit_ends_the_newer(layout, mkmidi, slot_env):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    layout.start_host(seconds=120)
    older = layout.spawn("theme.mid", "80", "70", display=False, env={"KELVORIX_AUDIO": "null"})
    assert wait_until(lambda: f"player {older.pid} " in (slot_folder() / "kelvorix.claim").read_text()
                      if (slot_folder() / "kelvorix.claim").exists() else False), "the older copy made no claim"
    started = time.monotonic()
    newer = layout.spawn("theme.mid", "80", "70", display=False, env={"KELVORIX_AUDIO": "null"})
    code, ended = wait_exit_timed(older, END_SECONDS, "the older copy after a newer one started")
    assert code == 0
    print(f"\nnewer copy's start to the older copy's exit: {1000 * (ended - started):.0f} ms")
    time.sleep(0.5)
    assert newer.poll() is None, newer.stderr.read().decode(errors="replace")

    result = layout.run("exit", display=False, timeout=END_SECONDS)
    assert result.returncode == 0, result.err
    assert wait_exit(newer, END_SECONDS, "the playing copy after exit") == 0
    assert "nobody" in (slot_folder() / "kelvorix.claim").read_text()


def test_a_copy_started_without_a_host_ends_the_playing_copy_and_itself(layout, mkmidi, slot_env, tmp_path):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    layout.start_host(seconds=120)
    playing = layout.spawn("theme.mid", "80", "70", display=False, env={"KELVORIX_AUDIO": "null"})
    time.sleep(1.0)
    assert playing.poll() is None
    # The same program in a folder whose parent holds no host.
    elsewhere = tmp_path / "elsewhere" / "music"
    elsewhere.mkdir(parents=True)
    shutil.copy2(layout.exe, elsewhere / "kelvorix")
    shutil.copy2(layout.music_dir / "theme.mid", elsewhere / "theme.mid")
    done = subprocess.run([str(elsewhere / "kelvorix"), "theme.mid", "80", "70"], cwd=elsewhere,
                          env=layout.env({"KELVORIX_AUDIO": "null"}, False), timeout=END_SECONDS,
                          capture_output=True)
    assert done.returncode == 0, done.stderr
    assert wait_exit(playing, END_SECONDS, "the playing copy") == 0


# ---------------------------------------------------------------- a start that fails


def first_line_with(proc, text, timeout):
    """Reads proc's standard error in the background; gives the time the first line holding
    text came (None when none came within timeout) and the lines read so far."""
    lines, seen = [], []

    def read():
        for raw in proc.stderr:
            line = raw.decode(errors="replace")
            lines.append(line)
            if text in line and not seen:
                seen.append(time.monotonic())

    threading.Thread(target=read, daemon=True).start()
    wait_until(lambda: seen or proc.poll() is not None, timeout=timeout)
    wait_until(lambda: seen, timeout=1.0)
    return (seen[0] if seen else None), lines


@pytest.mark.parametrize("args", [["abc", "50"], ["100", "x"], ["80", "70", "x"], ["80", "70", "0", "!"],
                                  ["80", "70", "0", "end"]],
                         ids=["wave", "midi", "start", "end-empty", "end"])
@pytest.mark.parametrize("display", [True, False], ids=["display", "no-display"])
def test_a_start_that_fails_on_a_malformed_number_still_ends_the_playing_copy(
        layout, mkmidi, slot_env, args, display, request):
    if display:
        request.getfixturevalue("display")
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    host = layout.start_host(seconds=120)
    playing = layout.spawn("theme.mid", "80", "70", display=display, env={"KELVORIX_AUDIO": "null"})
    assert wait_until(lambda: f"player {playing.pid} " in (slot_folder() / "kelvorix.claim").read_text()
                      if (slot_folder() / "kelvorix.claim").exists() else False), "the playing copy made no claim"
    failing = layout.spawn("theme.mid", *args, display=display, env={"KELVORIX_AUDIO": "null"})
    boxed, lines = first_line_with(failing, "is not a valid integer value", SETTLE_SECONDS)
    assert boxed is not None, lines
    code, ended = wait_exit_timed(playing, END_SECONDS, "the playing copy after a failing start")
    assert code == 0
    print(f"\nthe failing start's box to the playing copy's exit: {1000 * (ended - boxed):.0f} ms")
    assert ended - boxed < 1.0 * TIME_FACTOR
    # The failing copy took the slot over: a plain claim of its own.
    assert f"player {failing.pid} " in (slot_folder() / "kelvorix.claim").read_text()
    host.terminate()
    expected = 1 if len(args) <= 2 else 0
    assert wait_exit(failing, END_SECONDS, "the failing copy after its host ended") == expected


# ---------------------------------------------------------------- stale claims


@pytest.mark.parametrize("stale", ["killed", "pid reused", "killed while playing"])
def test_a_stale_claim_never_keeps_a_copy_from_playing(layout, mkmidi, slot_env, stale, procs):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    host = layout.start_host(seconds=120)
    folder = slot_folder()
    folder.mkdir(mode=0o700, exist_ok=True)
    future = start_time(os.getpid()) + 10 ** 9  # newer than any copy started now
    if stale == "killed":
        gone = procs.start(["true"])
        gone.wait()
        (folder / "kelvorix.claim").write_text(claim_text("player", gone.pid, future))
    elif stale == "pid reused":
        (folder / "kelvorix.claim").write_text(claim_text("player", host.pid, future))
    else:
        victim = layout.spawn("theme.mid", "80", "70", display=False, env={"KELVORIX_AUDIO": "null"})
        assert wait_until(lambda: f"player {victim.pid} " in (folder / "kelvorix.claim").read_text()
                          if (folder / "kelvorix.claim").exists() else False)
        victim.kill()
        victim.wait()
    copy = layout.spawn("theme.mid", "80", "70", display=False, env={"KELVORIX_AUDIO": "null"})
    # The copy's claim turns from preparing to a plain one once its music is ready.
    assert wait_until(lambda: f"player {copy.pid} " in (folder / "kelvorix.claim").read_text()
                      or copy.poll() is not None, timeout=SETTLE_SECONDS)
    assert copy.poll() is None, copy.stderr.read().decode(errors="replace")
    assert f"player {copy.pid} " in (folder / "kelvorix.claim").read_text()
    host.terminate()
    assert wait_exit(copy, END_SECONDS) == 0


# ---------------------------------------------------------------- no overlap


def goertzel_levels(samples, channels, rate, frequency, window, hop):
    """The level of one frequency in each window of the first channel (Hann-weighted)."""
    mono = samples[::channels]
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / (window - 1)) for i in range(window)]
    levels = []
    for start in range(0, len(mono) - window + 1, hop):
        s1 = s2 = 0.0
        for i in range(window):
            s0 = mono[start + i] * hann[i] + coefficient * s1 - s2
            s2, s1 = s1, s0
        levels.append(math.sqrt(max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)))
    return levels


def record_two_tunes(layout, record, after_s):
    """A copy playing middle C (262 Hz), then a newer copy playing the A above it (440 Hz:
    neither is a harmonic of the other), recorded at the sound server until `after_s` after
    the newer copy's stream appeared."""
    tone_file(layout.music_dir / "low.mid", 60)
    tone_file(layout.music_dir / "high.mid", 69)
    layout.start_host(seconds=120)
    recording = record()
    older = layout.spawn("low.mid", "nil", "nil", env={"KELVORIX_AUDIO": None})
    wait_for_stream(older)
    time.sleep(1.5)
    newer = layout.spawn("high.mid", "nil", "nil", env={"KELVORIX_AUDIO": None})
    wait_exit(older, END_SECONDS, "the older copy")
    wait_for_stream(newer)
    time.sleep(after_s)
    return recording.stop()


def test_two_copies_playing_two_tunes_never_sound_together(layout, record, slot_env, display):
    wav = record_two_tunes(layout, record, 2.0)

    rate, hop_ms, window_ms = wav.rate, 10, 20
    low = goertzel_levels(wav.samples, wav.channels, rate, 261.63, rate * window_ms // 1000, rate * hop_ms // 1000)
    high = goertzel_levels(wav.samples, wav.channels, rate, 440.0, rate * window_ms // 1000, rate * hop_ms // 1000)
    # A tune sounds in a window where its level is within 30 dB of its loudest.
    low_on = [v > max(low) / 31.6 for v in low]
    high_on = [v > max(high) / 31.6 for v in high]
    assert any(low_on) and any(high_on), "one of the tunes was never heard"
    together, longest = 0, 0
    for a, b in zip(low_on, high_on):
        together = together + 1 if a and b else 0
        longest = max(longest, together)
    # A run of n windows 10 ms apart spans (n - 1) * 10 ms plus one window.
    overlap_ms = (longest - 1) * hop_ms + window_ms if longest else 0
    first_high = high_on.index(True) * hop_ms
    last_low = len(low_on) - 1 - low_on[::-1].index(True)
    print(f"\nlongest stretch with both tunes: {overlap_ms} ms; the older tune last heard at "
          f"{last_low * hop_ms} ms, the newer first at {first_high} ms")
    assert overlap_ms <= 50, f"both tunes sounded together for {overlap_ms} ms"


# ---------------------------------------------------------------- a slot that cannot be used


def unshared(script):
    """A command run in a mount namespace of its own (root only), after `script`."""
    return ["unshare", "-m", "sh", "-c", script + ' && exec "$@"', "sh"]


def can_unshare():
    return os.geteuid() == 0 and shutil.which("unshare") and subprocess.run(
        ["unshare", "-m", "true"], capture_output=True).returncode == 0


FAULTS = ["missing", "a file", "relative", "another user's", "read-only", "full", "claim is a folder"]
# The faults of the runtime folder itself, for which the slot is kept in the temporary folder.
RUNTIME_FOLDER_FAULTS = ["missing", "a file", "relative", "another user's", "read-only"]
REPLACED = ["empty", "corrupt", "huge", "link out of the folder"]


def prepare_fault(kind, tmp_path):
    """The runtime folder for a fault and the command prefix that sets it up."""
    runtime = tmp_path / "runtime"
    prefix = []
    if kind == "missing":
        runtime = tmp_path / "gone"
    elif kind == "a file":
        runtime.write_text("x")
    elif kind == "relative":
        runtime = Path("runtime")
    elif kind == "another user's":
        if os.geteuid() != 0:
            pytest.skip("giving a folder to another user needs root")
        runtime.mkdir(mode=0o700)
        os.chown(runtime, 65534, 65534)
    elif kind in ("read-only", "full"):
        if not can_unshare():
            pytest.skip("needs a mount namespace (root and unshare)")
        runtime.mkdir(mode=0o700)
        if kind == "read-only":
            prefix = unshared(f"mount -t tmpfs -o ro,size=64k tmpfs {runtime}")
        else:
            prefix = unshared(f"mount -t tmpfs -o size=8k,mode=700 tmpfs {runtime} && mkdir {runtime}/kelvorix "
                              f"&& (cat /dev/zero > {runtime}/kelvorix/filler 2>/dev/null; true)")
    else:
        runtime.mkdir(mode=0o700)
        folder = runtime / "kelvorix"
        folder.mkdir(mode=0o700)
        claim = folder / "kelvorix.claim"
        if kind == "claim is a folder":
            claim.mkdir()
        elif kind == "empty":
            claim.write_bytes(b"")
        elif kind == "corrupt":
            claim.write_bytes(b"kelvorix player slot 1\nplayer \xff\n")
        elif kind == "huge":
            claim.write_bytes(b"kelvorix player slot 1\n" + b"9" * (1 << 20))
        elif kind == "link out of the folder":
            (tmp_path / "outside.txt").write_text("untouched")
            claim.symlink_to(tmp_path / "outside.txt")
    return runtime, prefix


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*")) if root.is_dir() else []


@pytest.mark.parametrize("kind", FAULTS + REPLACED)
def test_a_slot_that_cannot_be_used_leaves_the_program_playing(layout, mkmidi, tmp_path, kind):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    runtime, prefix = prepare_fault(kind, tmp_path)
    # A temporary folder of this test's own, where the slot goes when the runtime folder cannot be used.
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    before = files_under(tmp_path)
    host = layout.start_host(seconds=120)
    env = layout.env({"KELVORIX_AUDIO": "null", "XDG_RUNTIME_DIR": str(runtime), "TMPDIR": str(tmp)},
                     display=False)
    err = tmp_path / "copy.err"
    with open(err, "wb") as stream:
        # No volumes: the sound server's client library keeps folders of its own in the runtime folder,
        # and what is looked at here is what the program itself writes there.
        copy = layout.procs.start(prefix + [os.fsencode(layout.exe), "theme.mid", "nil", "nil"],
                                  cwd=layout.music_dir, env=env, stderr=stream)
    time.sleep(1.0)
    assert copy.poll() is None, err.read_text(errors="replace")
    host.terminate()
    assert wait_exit(copy, END_SECONDS) == 0
    lines = [line for line in err.read_text(errors="replace").splitlines() if line]
    if kind in RUNTIME_FOLDER_FAULTS:
        assert len(lines) == 1 and TEMPORARY_FOLDER in lines[0], lines
        assert f"kept in {tmp}/kelvorix-{os.geteuid()})" in lines[0], lines
        assert (tmp / f"kelvorix-{os.geteuid()}" / "kelvorix.claim").read_text().startswith(
            "kelvorix player slot 1\nplayer ")
    elif kind in FAULTS:
        assert len(lines) == 1 and FALLBACK in lines[0], lines
    else:
        # What is not a claim in the slot's own folder is replaced by this copy's claim.
        assert lines == []
        assert (runtime / "kelvorix" / "kelvorix.claim").read_text().startswith("kelvorix player slot 1\nplayer ")
    if kind == "link out of the folder":
        assert (tmp_path / "outside.txt").read_text() == "untouched"
    # Nothing is written outside the slot's own folder.
    after = [p for p in files_under(tmp_path) if p not in before and not p.startswith("copy.err")]
    assert all(p.startswith(("runtime/kelvorix/", f"tmp/kelvorix-{os.geteuid()}")) or p == "runtime/kelvorix"
               for p in after), after


def test_without_a_slot_a_newer_copy_still_ends_the_older_by_the_quit_message(layout, mkmidi, tmp_path, display):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    layout.start_host(seconds=120)
    # Neither the runtime folder nor the temporary folder can take the slot.
    (tmp_path / "a file").write_text("x")
    env = {"KELVORIX_AUDIO": "null", "XDG_RUNTIME_DIR": str(tmp_path / "gone"), "TMPDIR": str(tmp_path / "a file")}
    older = layout.spawn("theme.mid", "80", "70", env=env)
    time.sleep(1.5)
    assert older.poll() is None
    newer = layout.spawn("theme.mid", "80", "70", env=env)
    assert wait_exit(older, END_SECONDS, "the older copy") == 0
    assert FALLBACK in older.stderr.read().decode(errors="replace")
    time.sleep(0.5)
    assert newer.poll() is None


@pytest.mark.parametrize("kind", ["missing", "relative", "a file"])
def test_copies_with_an_unusable_runtime_folder_started_at_once_leave_one(layout, mkmidi, tmp_path, kind):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    runtime, _ = prepare_fault(kind, tmp_path)
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    host = layout.start_host(seconds=120)
    env = layout.env({"KELVORIX_AUDIO": "null", "XDG_RUNTIME_DIR": str(runtime), "TMPDIR": str(tmp)},
                     display=False)
    for trial in range(4):
        runs = [layout.procs.start(layout.argv(["theme.mid", "nil", "nil"]), cwd=layout.music_dir, env=env)
                for _ in range(2)]
        time.sleep(1.0)
        left = one_left(runs)
        assert left is not None, f"trial {trial}: {len(alive(runs))} copies play"
        left.terminate()
        wait_exit(left, END_SECONDS)
    host.terminate()


@pytest.mark.parametrize("newer", ["a newer copy", "exit"])
def test_a_copy_whose_claim_failed_is_still_ended_by_a_later_claim(layout, mkmidi, tmp_path, newer):
    if not shutil.which("flock"):
        pytest.skip("needs flock")
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    runtime = tmp_path / "runtime"
    (runtime / "kelvorix").mkdir(parents=True, mode=0o700)
    runtime.chmod(0o700)
    lock = runtime / "kelvorix" / "kelvorix.lock"
    host = layout.start_host(seconds=120)
    env = {"KELVORIX_AUDIO": "null", "XDG_RUNTIME_DIR": str(runtime)}
    # A process that holds the slot's lock past the wait of the copy that starts meanwhile.
    holder = layout.procs.start(["flock", str(lock), "sleep", "30"])
    assert wait_until(lambda: subprocess.run(["flock", "-n", str(lock), "true"]).returncode != 0,
                      timeout=10), "the lock was not taken"
    older = layout.spawn("theme.mid", "nil", "nil", env=env, display=False)
    # The copy gives the claim up after its wait, says why, and plays.
    time.sleep(3.0)
    os.killpg(holder.pid, signal.SIGKILL)  # flock and the sleep that inherited the lock
    holder.wait()
    assert older.poll() is None, older.stderr.read().decode(errors="replace")
    if newer == "exit":
        assert layout.run("exit", env=env, display=False).returncode == 0
    else:
        later = layout.spawn("theme.mid", "nil", "nil", env=env, display=False)
    assert wait_exit(older, END_SECONDS, "the copy whose claim failed") == 0
    err = older.stderr.read().decode(errors="replace")
    assert "kelvorix.lock: held by another process for more than 2 s" in err, err
    if newer != "exit":
        time.sleep(0.5)
        assert later.poll() is None
    host.terminate()


# ---------------------------------------------------------------- the seam between two tunes


def hand_over_seam(wav, old_hz, new_hz, hop_ms=5, window_ms=20):
    """Where the old tune ends and the new one begins in a recording: the old tune's last
    and the new tune's first sounding window (within 30 dB of each one's loudest), the
    silence between them, and the high-frequency level (first differences, RMS) in the 20
    ms around the old tune's end against the median of its own while it played."""
    rate = wav.rate
    window, hop = rate * window_ms // 1000, rate * hop_ms // 1000
    old = goertzel_levels(wav.samples, wav.channels, rate, old_hz, window, hop)
    new = goertzel_levels(wav.samples, wav.channels, rate, new_hz, window, hop)
    old_on = [i for i, v in enumerate(old) if v > max(old) / 31.6]
    new_on = [i for i, v in enumerate(new) if v > max(new) / 31.6]
    assert old_on and new_on, "one of the tunes was never heard"
    old_end_ms = old_on[-1] * hop_ms + window_ms
    new_start_ms = new_on[0] * hop_ms
    mono = wav.samples[::wav.channels]

    def hf(from_ms, to_ms):
        a, b = max(1, int(from_ms * rate / 1000)), min(len(mono), int(to_ms * rate / 1000))
        if b <= a:
            return 0.0
        return math.sqrt(sum((mono[i] - mono[i - 1]) ** 2 for i in range(a, b)) / (b - a))

    old_start_ms = old_on[0] * hop_ms
    during = sorted(hf(t, t + 20) for t in range(int(old_start_ms) + 200, int(old_end_ms) - 300, 20))
    return {
        "old_end_ms": old_end_ms,
        "new_start_ms": new_start_ms,
        "gap_ms": new_start_ms - old_end_ms,
        "hf_at_end": hf(old_end_ms - 30, old_end_ms - 10),
        "hf_during": during[len(during) // 2] if during else 0.0,
    }


def test_the_old_tune_fades_out_and_the_new_one_follows_at_once(layout, record, slot_env):
    seam = hand_over_seam(record_two_tunes(layout, record, 1.0), 261.63, 440.0)
    print(f"\nhand-over seam: {seam}")
    # No cut: around its end the old tune is no brighter than while it played.
    assert seam["hf_at_end"] <= 1.5 * seam["hf_during"] + 20, seam
    # The new tune was ready when the old one ended: it follows once the old copy has
    # ended, and never before. The bound leaves room for a loaded machine and for the
    # sanitizer build, whose exit runs a leak check first (bench/hand_over_bench.py
    # gives the figure: a few tens of milliseconds).
    assert -50 <= seam["gap_ms"] <= 1000, seam
