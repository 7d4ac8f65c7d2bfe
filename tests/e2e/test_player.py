"""Playing with the real binary: the range as it sounds on the sound server, the ends of the
program (a play-once range, the host's end, a newer copy, "exit"), the music stream's name
in the sound server, and MIDI files that cannot be opened."""

import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import (TIME_FACTOR, command_line, cpu_share, end_host, error_lines, make_midi, onsets, press_key,
                      read_line, read_wav, run_tool, silent_between, sink_inputs, sound_spans,
                      still_running_after, stream_of, viewable_windows_of, wait_exit,
                      wait_exit_timed, wait_for_stream, wait_until)

# One tick of the player's timer.
TICK_MS = 120
# How long a copy may take to end once it has been told to, before the test calls it hung;
# the figures are printed.
END_BOUND_S = 1.0 * TIME_FACTOR
# Allowance for the sound server's latency between the program's output and the recording.
LATENCY_MS = 300
# A beep lasts 100 ms and dies away within 300 ms: onsets are told apart to this.
ONSET_TOLERANCE_MS = 60


def beeps(layout, mkmidi, ms, every, name="theme.mid"):
    return make_midi(mkmidi, layout.music_dir / name, "beeps", "--ms", ms, "--every", every)


def tone(layout, mkmidi, ms, name="theme.mid"):
    return make_midi(mkmidi, layout.music_dir / name, "tone", "--ms", ms)


def assert_beeps(heard, every, count, until_ms):
    """The onsets heard (ms) are those of beeps every `every` ms: the first `count` of them
    all present, and any later ones on the same beat and before until_ms."""
    assert len(heard) >= count, f"{count} beeps expected, heard {heard}"
    relative = [at - heard[0] for at in heard]
    for i, at in enumerate(heard):
        assert relative[i] == pytest.approx(i * every, abs=ONSET_TOLERANCE_MS), \
            f"not a beep every {every} ms: {relative}"
        assert i < count or at <= until_ms, f"a beep after the end: {heard}"


# ---------------------------------------------------------------- the typical run


def test_typical_run_plays_the_range_once_through_the_sound_server_and_ends(
        layout, mkmidi, record, sink_volume_kept):
    # Beeps every 500 ms through a song of 10 s; the range is 0 to 3000, played once.
    beeps(layout, mkmidi, 10000, 500)
    layout.start_host(seconds=60)
    recording = record()
    time.sleep(0.3)
    spawned = time.monotonic()
    program = layout.spawn("theme.mid", "80", "70", "0", "!3000", env={"KELVORIX_AUDIO": None})
    stream = wait_for_stream(program)
    cpu = cpu_share(program.pid, 2.0)
    code, ended = wait_exit_timed(program, 20, "the play-once copy")
    time.sleep(0.6)
    wav = recording.stop()
    assert code == 0, program.stderr.read().decode(errors="replace")
    assert stream["properties"].get("application.name") == "Kelvorix"

    spawned_ms = (spawned - recording.started) * 1000
    ended_ms = (ended - recording.started) * 1000
    heard = onsets(wav.rms(10))
    assert heard, "the recording holds no sound"
    first = heard[0]
    print(f"\nstart to first sound: {first - spawned_ms:.0f} ms (sound server path, with its latency)")
    if cpu is not None:
        print(f"CPU while playing: {100 * cpu:.1f} % of one processor")

    # The end of the play-once range: the first tick at or past 3000 ends the program.
    end_ms = ended_ms - first
    print(f"first sound to exit: {end_ms:.0f} ms for a range of 3000 ms (one tick is {TICK_MS} ms)")
    assert 3000 - LATENCY_MS <= end_ms <= 3000 + TICK_MS + 1000

    # Sound where the range plays: the beeps at 0, 500, ..., 2500 of the song, and only
    # those that the song holds until the program ended.
    assert_beeps(heard, every=500, count=6, until_ms=ended_ms + LATENCY_MS)
    # The music stops with the program.
    assert silent_between(wav.rms(50), ended_ms + LATENCY_MS, wav.milliseconds)


def test_demo_tune_sounds_through_its_range(layout, mkmidi, record, sink_volume_kept):
    # Several tracks, drums and tempo changes: figures of a real song.
    make_midi(mkmidi, layout.music_dir / "demo.mid", "demo")
    layout.start_host(seconds=60)
    recording = record()
    time.sleep(0.3)
    spawned = time.monotonic()
    program = layout.spawn("demo.mid", "80", "70", "0", "!6000", env={"KELVORIX_AUDIO": None})
    wait_for_stream(program)
    time.sleep(0.5)
    cpu = cpu_share(program.pid, 4.0)
    assert cpu is not None, "the demo copy ended while it should play"
    code, ended = wait_exit_timed(program, 20, "the demo copy")
    wav = recording.stop()
    assert code == 0, program.stderr.read().decode(errors="replace")
    spawned_ms = (spawned - recording.started) * 1000
    ended_ms = (ended - recording.started) * 1000
    spans = sound_spans(wav.rms(50))
    assert spans, "the demo tune was not heard"
    print(f"\ndemo tune: start to first sound {spans[0][0] - spawned_ms:.0f} ms (50 ms steps, "
          f"sound server path); CPU while playing {100 * cpu:.1f} % of one processor")
    # The tune sounds through the range: its rests are short.
    heard_ms = sum(end - start for start, end in spans)
    played_ms = ended_ms - spans[0][0]
    assert heard_ms >= 0.8 * played_ms, (spans, ended_ms)
    assert 6000 - LATENCY_MS <= played_ms <= 6000 + TICK_MS + 1000, (spans, ended_ms)


# The range 1000 to 3000 played once, written in several ways.
PLAY_ONCE_RANGES = [
    # (id, arguments 4 and 5, with a display)
    ("display", ["1000", "!3000"], True),
    ("no-display", ["1000", "!3000"], False),
    ("negative", ["-1000", "!-3000"], False),
    ("hexadecimal", ["$3E8", "!$bb8"], False),
]


@pytest.mark.parametrize("args,with_display", [c[1:] for c in PLAY_ONCE_RANGES],
                         ids=[c[0] for c in PLAY_ONCE_RANGES])
def test_play_once_range_ends_within_a_tick_of_its_end(layout, mkmidi, tmp_path, args, with_display):
    # The WAV output is written in real time from the device's start, so its length is the
    # time the program played.
    beeps(layout, mkmidi, 10000, 500)
    layout.start_host(seconds=60)
    out = tmp_path / "out.wav"
    result = layout.run("theme.mid", "nil", "nil", *args, display=with_display,
                        env={"KELVORIX_AUDIO": f"file:{out}"}, timeout=20)
    assert result.returncode == 0, result.err
    wav = read_wav(out)
    print(f"\nplayed {wav.milliseconds:.0f} ms of a range of 2000 ms (one tick is {TICK_MS} ms)")
    assert 2000 - 20 <= wav.milliseconds <= 2000 + TICK_MS + 1000
    # The range starts at 1000 with a beep: the beeps of 1000, 1500, 2000 and 2500 sound.
    heard = onsets(wav.rms(10))
    assert heard and heard[0] <= ONSET_TOLERANCE_MS, heard
    assert_beeps(heard, every=500, count=4, until_ms=wav.milliseconds)


# ---------------------------------------------------------------- looping


def test_looping_range_restarts_at_its_start_after_its_end(layout, mkmidi, tmp_path):
    # Beeps at every whole second; the range 1200 to 3600 holds those of 2000 and 3000.
    # Played in a loop the first comes 800 ms after each start and the second 1000 ms
    # later; then 600 ms to the end of the range, the restart (within a tick) and 800 ms
    # to the next beep of 2000: 1400 ms and a bit. Without the restart the beeps would
    # come every 1000 ms; a restart at the song's start would give 600 ms and a bit.
    beeps(layout, mkmidi, 10000, 1000)
    host = layout.start_host(seconds=60)
    out = tmp_path / "loop.wav"
    program = layout.spawn("theme.mid", "nil", "nil", "1200", "3600",
                           env={"KELVORIX_AUDIO": f"file:{out}"})
    assert still_running_after(program, 8.0), program.stderr.read().decode(errors="replace")
    end_host(host)
    assert wait_exit(program, 5, "the looping copy after its host ended") == 0
    wav = read_wav(out)
    heard = onsets(wav.rms(10))
    assert len(heard) >= 5, heard
    assert heard[0] == pytest.approx(800, abs=ONSET_TOLERANCE_MS), heard
    gaps = [b - a for a, b in zip(heard, heard[1:])]
    for i, gap in enumerate(gaps):
        if i % 2 == 0:
            assert gap == pytest.approx(1000, abs=ONSET_TOLERANCE_MS), gaps
        else:
            assert 1400 - ONSET_TOLERANCE_MS <= gap <= 1400 + TICK_MS + 300, gaps
    print(f"\nloop restarts late by {[g - 1400 for g in gaps[1::2]]} ms")


def test_range_without_arguments_4_and_5_loops_the_whole_song(layout, mkmidi, tmp_path):
    # A song of 1500 ms with beeps at 0 and 1000: then the song starts again.
    beeps(layout, mkmidi, 1500, 1000)
    host = layout.start_host(seconds=60)
    out = tmp_path / "whole.wav"
    program = layout.spawn("theme.mid", "nil", "nil", display=False,
                           env={"KELVORIX_AUDIO": f"file:{out}"})
    assert still_running_after(program, 4.5), program.stderr.read().decode(errors="replace")
    end_host(host)
    assert wait_exit(program, 5, "the looping copy after its host ended") == 0
    heard = onsets(read_wav(out).rms(10))
    assert len(heard) >= 4, heard
    gaps = [b - a for a, b in zip(heard, heard[1:])]
    assert gaps[0] == pytest.approx(1000, abs=ONSET_TOLERANCE_MS), gaps
    assert 500 - ONSET_TOLERANCE_MS <= gaps[1] <= 500 + TICK_MS + 300, gaps
    assert gaps[2] == pytest.approx(1000, abs=ONSET_TOLERANCE_MS), gaps


# ---------------------------------------------------------------- how a playing copy ends


@pytest.mark.parametrize("with_display", [True, False], ids=["display", "no-display"])
def test_copy_ends_within_a_tick_once_its_host_ends(layout, mkmidi, sound_server, with_display):
    tone(layout, mkmidi, 20000)
    host = layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "nil", display=with_display,
                           env={"KELVORIX_AUDIO": None})
    wait_for_stream(program)
    assert still_running_after(program, 1.0)
    host_ended = end_host(host)
    code, ended = wait_exit_timed(program, 5, "the copy after its host ended")
    assert code == 0, program.stderr.read().decode(errors="replace")
    print(f"\nhost end to program exit: {1000 * (ended - host_ended):.0f} ms (one tick is {TICK_MS} ms)")
    assert ended - host_ended < END_BOUND_S
    assert wait_until(lambda: stream_of(program.pid) is None, timeout=5), "the music stream stayed"


def test_copy_plays_on_while_one_of_two_hosts_runs(layout, mkmidi):
    tone(layout, mkmidi, 20000)
    first = layout.start_host(seconds=60)
    second = layout.start_host(seconds=60, name=layout.host_name.upper())
    program = layout.spawn("theme.mid", "nil", "nil", display=False, env={"KELVORIX_AUDIO": "null"})
    assert still_running_after(program, 1.0)
    end_host(first)
    assert still_running_after(program, 1.0), "the copy ended while a host process ran"
    end_host(second)
    assert wait_exit(program, 5, "the copy after its last host ended") == 0


def test_copy_sees_a_process_that_execs_into_a_host_long_after_it_started(layout, mkmidi, procs):
    # A launcher that runs for 8 s and then becomes the game; the first host ends after that.
    tone(layout, mkmidi, 60000)
    late = procs.start(["bash", "-c", f"sleep 8; exec -a {layout.host_name} sleep 1000"],
                       cwd=layout.host_dir)
    first = layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "nil", display=False, env={"KELVORIX_AUDIO": "null"})
    assert wait_until(lambda: command_line(late.pid) == [layout.host_name.encode(), b"1000"], timeout=30), \
        "the launcher did not become the host"
    assert still_running_after(program, 1.0)
    end_host(first)
    assert still_running_after(program, 2.0), "the copy ended while the launcher ran as the host"
    end_host(late)
    assert wait_exit(program, 5, "the copy after its last host ended") == 0


def test_copy_ends_within_a_tick_once_its_host_ends_unreaped(layout, mkmidi, procs):
    # The host's parent does not reap it: it stays a zombie under the kernel's name for it.
    tone(layout, mkmidi, 60000)
    parent = procs.start(
        [sys.executable, "-c",
         "import os, sys, time\n"
         "pid = os.fork()\n"
         "if pid == 0:\n"
         f"    os.execv('/bin/sleep', [{layout.host_name!r}, '60'])\n"
         "print(pid, flush=True)\n"
         "time.sleep(120)\n"],
        cwd=layout.host_dir, stdout=subprocess.PIPE)
    host = int(read_line(parent))
    assert wait_until(lambda: command_line(host) == [layout.host_name.encode(), b"60"]), \
        "the stand-in host did not start"
    program = layout.spawn("theme.mid", "nil", "nil", display=False, env={"KELVORIX_AUDIO": "null"})
    assert still_running_after(program, 1.0)
    os.kill(host, signal.SIGKILL)
    killed = time.monotonic()
    code, ended = wait_exit_timed(program, 5, "the copy after its host ended")
    assert code == 0, program.stderr.read().decode(errors="replace")
    assert command_line(host) == [], "the host was reaped: the test shows nothing"
    print(f"\nhost end to program exit: {1000 * (ended - killed):.0f} ms (one tick is {TICK_MS} ms)")
    assert ended - killed < END_BOUND_S


def test_older_copy_is_silenced_and_ended_when_a_newer_copy_starts(
        layout, mkmidi, record, display):
    tone(layout, mkmidi, 30000)
    layout.start_host(seconds=60)
    recording = record()
    older = layout.spawn("theme.mid", "nil", "nil", env={"KELVORIX_AUDIO": None})
    wait_for_stream(older)
    assert still_running_after(older, 1.0)
    # The newer copy plays in silence, so that whatever the sink still hears is the older one's.
    newer = layout.spawn("theme.mid", "nil", "nil", env={"KELVORIX_AUDIO": "null"})
    code, ended = wait_exit_timed(older, 5, "the older copy after a newer one started")
    assert code == 0, older.stderr.read().decode(errors="replace")
    assert wait_until(lambda: stream_of(older.pid) is None, timeout=5), "the older copy's stream stayed"
    assert still_running_after(newer, 1.5), "the newer copy did not play on"
    wav = recording.stop()
    ended_ms = (ended - recording.started) * 1000
    levels = wav.rms(50)
    assert not silent_between(levels, 0, ended_ms - LATENCY_MS), "the older copy was never heard"
    assert silent_between(levels, ended_ms + LATENCY_MS, wav.milliseconds), "music after the older copy ended"


def test_exit_ends_the_playing_copy(layout, mkmidi, display):
    tone(layout, mkmidi, 30000)
    layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "nil", env={"KELVORIX_AUDIO": "null"})
    assert still_running_after(program, 1.5), program.stderr.read().decode(errors="replace")
    result = layout.run("exit", timeout=10)
    assert result.returncode == 0, result.err
    assert wait_exit(program, 5, "the playing copy after exit") == 0


# ---------------------------------------------------------------- the sound server


def test_music_stream_is_named_after_the_program(layout, mkmidi, sound_server):
    tone(layout, mkmidi, 20000)
    layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "nil", display=False, env={"KELVORIX_AUDIO": None})
    stream = wait_for_stream(program)
    assert stream["properties"].get("application.name") == "Kelvorix", stream["properties"]
    # One stream for the one copy.
    ours = [s for s in sink_inputs() if s["properties"].get("application.process.id") == str(program.pid)]
    assert len(ours) == 1, ours


# ---------------------------------------------------------------- files that cannot be opened

# Each case: how the file beside the program is made, and whether opening it must fail.
# The others are odd but readable; they may be played or refused, never crash or hang.
BROKEN_FILES = [
    # (id, mkmidi broken kind or None for no file, must fail)
    ("missing", None, True),
    ("empty", "empty", True),
    ("truncated-header", "truncated-header", True),
    ("truncated-track", "truncated-track", True),
    ("not-midi", "not-midi", True),
    ("format2", "format2", True),
    ("lying-length", "lying-length", False),  # the last track is read up to the end of the file
    ("huge-delta", "huge-delta", False),
    ("huge-tempo", "huge-tempo", False),
    ("no-tracks", "no-tracks", False),
    ("thousand-tracks", "thousand-tracks", False),
]


def broken(layout, mkmidi, kind):
    if kind is not None:
        run_tool(str(mkmidi), "broken", kind, str(layout.music_dir / "theme.mid"))


def check_error_lines(err, must_fail):
    lines = error_lines(err)
    if must_fail:
        assert len(lines) == 1, f"not one error report: {err!r}"
    else:
        assert len(lines) <= 1, f"more than one error report: {err!r}"
    for line in lines:
        # The box's text: the message, with "." appended unless it ends in "." or below.
        assert len(line) > len("Kelvorix: ") and line[-1] <= ".", line


@pytest.mark.parametrize("kind,must_fail", [c[1:] for c in BROKEN_FILES], ids=[c[0] for c in BROKEN_FILES])
def test_broken_file_is_reported_once_and_the_copy_still_ends_with_its_host(
        layout, mkmidi, kind, must_fail):
    # "nil" lets a missing file past the file gate; the volumes are not the subject here.
    broken(layout, mkmidi, kind)
    host = layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "nil", display=False, env={"KELVORIX_AUDIO": "null"})
    # A dozen ticks, none of which may report again.
    assert still_running_after(program, 1.5), program.stderr.read().decode(errors="replace")
    host_ended = end_host(host)
    code, ended = wait_exit_timed(program, 5, "the copy after its host ended")
    err = program.stderr.read().decode(errors="replace")
    assert code == 0, err
    check_error_lines(err, must_fail)
    print(f"\nhost end to program exit: {1000 * (ended - host_ended):.0f} ms")
    assert ended - host_ended < END_BOUND_S


@pytest.mark.parametrize("kind", [None, "not-midi", "format2"], ids=["missing", "not-midi", "format2"])
def test_broken_file_shows_one_error_box_that_waits_for_ok(layout, mkmidi, display, kind):
    broken(layout, mkmidi, kind)
    host = layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "nil", env={"KELVORIX_AUDIO": "null"})
    boxes = wait_until(lambda: viewable_windows_of(program.pid), timeout=10)
    assert boxes and len(boxes) == 1, f"not one box on the screen: {boxes}"
    box = boxes[0].id
    # The box waits: the copy runs on with it, and no second box comes.
    assert still_running_after(program, 1.0)
    assert [w.id for w in viewable_windows_of(program.pid)] == [box]
    press_key(box, "Return")
    assert wait_until(lambda: not any(w.id == box for w in viewable_windows_of(program.pid))), \
        "the box stayed after Return"
    # Ticks go on without reporting again: no box comes back.
    assert still_running_after(program, 1.5)
    assert viewable_windows_of(program.pid) == []
    end_host(host)
    assert wait_exit(program, 5, "the copy after its host ended") == 0
    check_error_lines(program.stderr.read().decode(errors="replace"), must_fail=True)


def test_copy_with_its_error_box_open_still_ends_with_its_host(layout, mkmidi, display):
    broken(layout, mkmidi, "not-midi")
    host = layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "nil", env={"KELVORIX_AUDIO": "null"})
    assert wait_until(lambda: viewable_windows_of(program.pid), timeout=10), "no error box"
    host_ended = end_host(host)
    code, ended = wait_exit_timed(program, 5, "the copy with its box open after its host ended")
    assert code == 0
    print(f"\nhost end to program exit with the box open: {1000 * (ended - host_ended):.0f} ms")
    assert ended - host_ended < END_BOUND_S


# ---------------------------------------------------------------- a range or an output that fails

# Arguments 4 and 5 that fail conversion, and the text that the error quotes.
MALFORMED_RANGES = [
    # (id, arguments 4 and 5, quoted text)
    ("start", ["x1"], "x1"),
    ("start-with-end", ["x1", "3000"], "x1"),
    ("end", ["0", "x"], "x"),
    ("bang-alone", ["0", "!"], ""),
    ("bang-text", ["0", "!abc"], "abc"),
    ("blank-after-number", ["0", "!5 "], "5 "),
]


@pytest.mark.parametrize("args,quoted", [c[1:] for c in MALFORMED_RANGES], ids=[c[0] for c in MALFORMED_RANGES])
def test_malformed_range_is_reported_once_and_the_copy_stays_silent_until_its_host_ends(
        layout, mkmidi, tmp_path, args, quoted):
    # Beeps from the song's start: any play of the device would be heard at once.
    beeps(layout, mkmidi, 10000, 250)
    host = layout.start_host(seconds=60)
    out = tmp_path / "out.wav"
    program = layout.spawn("theme.mid", "nil", "nil", *args, display=False,
                           env={"KELVORIX_AUDIO": f"file:{out}"})
    assert still_running_after(program, 1.5), program.stderr.read().decode(errors="replace")
    end_host(host)
    assert wait_exit(program, 5, "the copy after its host ended") == 0
    err = program.stderr.read().decode(errors="replace")
    assert error_lines(err) == [f"Kelvorix: '{quoted}' is not a valid integer value."], err
    if out.exists():
        wav = read_wav(out)
        assert silent_between(wav.rms(50), 0, wav.milliseconds), "the device played after the error"


# Audio outputs that cannot be opened, and a word the error must name.
FAILING_OUTPUTS = [
    # (id, environment, named in the error)
    ("unknown-driver", {"KELVORIX_AUDIO": "no-such-driver"}, "no-such-driver"),
    ("unwritable-file", {"KELVORIX_AUDIO": "file:/nonexistent/folder/out.wav"}, "/nonexistent/folder/out.wav"),
]


@pytest.mark.parametrize("env,named", [c[1:] for c in FAILING_OUTPUTS], ids=[c[0] for c in FAILING_OUTPUTS])
def test_audio_output_that_cannot_be_opened_is_reported_once_naming_it(layout, mkmidi, env, named):
    tone(layout, mkmidi, 20000)
    host = layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "nil", display=False, env=env)
    assert still_running_after(program, 1.5), program.stderr.read().decode(errors="replace")
    end_host(host)
    assert wait_exit(program, 5, "the copy after its host ended") == 0
    err = program.stderr.read().decode(errors="replace")
    check_error_lines(err, must_fail=True)
    assert named in error_lines(err)[0], err


def test_a_sound_server_that_does_not_answer_is_said_once_and_looked_for(layout, mkmidi):
    # Not an error: the music keeps its time in silence until a server answers.
    tone(layout, mkmidi, 20000)
    host = layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "nil", display=False,
                           env={"KELVORIX_AUDIO": "pulseaudio", "PULSE_SERVER": "unix:/nonexistent/pulse"})
    assert still_running_after(program, 1.5), program.stderr.read().decode(errors="replace")
    end_host(host)
    assert wait_exit(program, 5, "the copy after its host ended") == 0
    err = program.stderr.read().decode(errors="replace")
    assert err.splitlines() == ["kelvorix: the sound server does not answer; the music starts once it does"], err
