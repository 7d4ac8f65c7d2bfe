"""Loops of a range as they sound, with the real binary: the timer's loop (the default) and
KELVORIX_LOOP=exact, through the WAV output and through the sound server's null sink.

The tune: a beep (1046.5 Hz) at 0 and a sentinel of another pitch (261.6 Hz) at 520 ms, the
range 0..500. The WAV output holds every frame the device rendered, in order, so that pass
lengths measured there are exact; the null sink's monitor adds the sound server's timing.

The synthesizer starts a note at its next internal block of 64 frames (1.45 ms), the same for
every note of a tune: a pass measured from one beep's start to the next may differ from the
range by that much, but the differences never add up."""

import math
import statistics
import time

import pytest

from conftest import end_host, make_midi, read_wav, wait_exit, wait_until

RATE = 44100
RANGE_MS = 500
PASSES = 20
BEEP_HZ = 1046.5      # key 84
SECOND_BEEP_HZ = 1318.5  # key 88, in the tune with the tempo change
SENTINEL_HZ = 261.6   # key 60
# The synthesizer's block: where a note may start after its frame.
SYNTH_BLOCK_FRAMES = 64
# The timer's loop: a pass runs on past the range's end by the tick's lateness (a tick is
# 120 ms, an audio block 46 ms); the upper bound leaves room for a loaded machine.
TICK_PASS_MAX_MS = 900
# The sound server's timing as the monitor's recording shows it: a few milliseconds here,
# with room for a short underrun of the stream on a loaded machine. The median pass is held
# to the millisecond all the same.
SINK_JITTER_MS = 40
# How long a run may take to give PASSES passes before the test calls it stuck.
RUN_LIMIT_S = 40


def sentinel_tune(layout, mkmidi, kind="sentinel"):
    return make_midi(mkmidi, layout.music_dir / "theme.mid", kind)


def left_channel(wav):
    return wav.samples[0::wav.channels]


def note_starts(samples, threshold, min_quiet_ms=150):
    """The frames at which sound rises above threshold after at least min_quiet_ms below it."""
    starts = []
    quiet_needed = int(RATE * min_quiet_ms / 1000)
    quiet = quiet_needed
    for i, x in enumerate(samples):
        if -threshold <= x <= threshold:
            quiet += 1
            continue
        if quiet >= quiet_needed:
            starts.append(i)
        quiet = 0
    return starts


def tone_level(samples, start, length, hz):
    """The amplitude (0 to 1) of the frequency hz in samples[start:start + length], Hann window."""
    chunk = samples[start:start + length]
    n = len(chunk)
    if n < 16:
        return 0.0
    coeff = 2 * math.cos(2 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for i, x in enumerate(chunk):
        w = 0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))
        s1, s2 = x * w + coeff * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coeff * s1 * s2
    return 4 * math.sqrt(max(power, 0.0)) / n / 32768


def pitch_of(samples, start):
    """Which note begins at frame start: "beep", "second" or "sentinel" (by the loudest pitch
    of its first 20 ms)."""
    levels = {name: tone_level(samples, start, 882, hz)
              for name, hz in (("beep", BEEP_HZ), ("second", SECOND_BEEP_HZ), ("sentinel", SENTINEL_HZ))}
    return max(levels, key=levels.get)


def pitch_starts(samples, hz, floor, hop=220, min_quiet_ms=150):
    """The frames (to hop frames) at which the pitch hz rises above floor after at least
    min_quiet_ms without it: where notes of that pitch start, whatever else sounds."""
    starts = []
    quiet_needed = int(RATE * min_quiet_ms / 1000)
    quiet = quiet_needed
    for i in range(0, len(samples) - 2 * hop, hop):
        if tone_level(samples, i, 2 * hop, hz) <= floor:
            quiet += hop
            continue
        if quiet >= quiet_needed:
            starts.append(i)
        quiet = 0
    return starts


def sentinel_windows(samples, start, end, floor):
    """The 20 ms windows between frames start and end in which the sentinel's pitch is heard
    above floor."""
    return [i for i in range(start, end - 882, 441) if tone_level(samples, i, 882, SENTINEL_HZ) > floor]


def threshold_of(samples):
    return max(200, max(abs(x) for x in samples) // 5)


class Loop:
    """One run of the program over the tune with a loop mode and an output, and what it
    recorded."""

    def __init__(self, layout, folder, start_recording, mode, output, args=("0", str(RANGE_MS))):
        self.mode, self.output = mode, output
        env = {"KELVORIX_LOOP": mode}
        if output == "wav":
            self.path = folder / f"{mode}.wav"
            env["KELVORIX_AUDIO"] = f"file:{self.path}"
            self.recording = None
        else:
            self.recording = start_recording(f"{mode}-sink.wav")
            self.path = self.recording.path
            env["KELVORIX_AUDIO"] = None
            time.sleep(0.3)
        self.host = layout.start_host(seconds=120)
        self.program = layout.spawn("theme.mid", "nil", "nil", *args, display=False, env=env)

    def run_passes(self, count=PASSES, starts=None):
        """Waits until count passes have sounded (count + 1 beeps, as starts(samples) finds
        them), ends the host and the program, and gives the left channel."""
        starts = starts or self.beeps
        deadline = time.monotonic() + RUN_LIMIT_S
        while True:
            time.sleep(1.0)
            assert self.program.poll() is None, self.program.stderr.read().decode(errors="replace")
            assert time.monotonic() < deadline, f"fewer than {count} passes within {RUN_LIMIT_S} s"
            try:
                samples = left_channel(read_wav(self.path))
            except (OSError, ValueError):  # a slow start (a sanitizer build): no file or header yet
                continue
            if len(starts(samples)) > count:
                break
        end_host(self.host)
        assert wait_exit(self.program, 5, "the looping copy after its host ended") == 0
        if self.recording:
            self.recording.stop()
        return left_channel(read_wav(self.path))

    @staticmethod
    def beeps(samples, kind="beep", min_quiet_ms=150):
        """The frames at which notes of the kind start, where they start after a quiet."""
        threshold = threshold_of(samples)
        return [s for s in note_starts(samples, threshold, min_quiet_ms) if pitch_of(samples, s) == kind]


def recorder(request):
    """Starts a recording of the sound server's sink when called (skips without a server)."""
    return lambda name: request.getfixturevalue("record")(name)


def tick_beep_starts(samples):
    """The beeps of the timer's loop, told by pitch to 5 ms: the seek cuts the sentinel and
    the beep follows at once."""
    return pitch_starts(samples, BEEP_HZ, 0.003)


def pass_lengths_ms(starts):
    return [(b - a) * 1000 / RATE for a, b in zip(starts, starts[1:])]


def summary(lengths):
    return (f"median {statistics.median(lengths):.2f} ms, {min(lengths):.2f} to {max(lengths):.2f} ms "
            f"over {len(lengths)} passes")


# ---------------------------------------------------------------- the timer's loop


@pytest.mark.parametrize("output", ["wav", "sink"])
def test_timer_loop_runs_each_pass_on_past_the_range_end(layout, mkmidi, tmp_path, request, output):
    sentinel_tune(layout, mkmidi)
    loop = Loop(layout, tmp_path, recorder(request), "tick", output)
    samples = loop.run_passes(starts=tick_beep_starts)
    starts = tick_beep_starts(samples)[:PASSES + 1]
    lengths = pass_lengths_ms(starts)
    heard = sum(1 for a, b in zip(starts, starts[1:]) if sentinel_windows(samples, a + 22050, b, 0.003))
    print(f"\ntick, {output}: passes {summary(lengths)} (to 5 ms); the sentinel sounded in {heard} of "
          f"{len(lengths)}")
    # The timer seeks back once it has seen the position at or past the end: never earlier.
    assert min(lengths) >= RANGE_MS - 10, lengths
    assert max(lengths) <= TICK_PASS_MAX_MS, lengths


# ---------------------------------------------------------------- at the sample


def test_exact_loop_turns_at_the_range_end_to_the_frame_in_the_wav(layout, mkmidi, tmp_path, request):
    sentinel_tune(layout, mkmidi)
    loop = Loop(layout, tmp_path, recorder(request), "exact", "wav")
    samples = loop.run_passes()
    starts = loop.beeps(samples)[:PASSES + 1]
    lengths = pass_lengths_ms(starts)
    print(f"\nexact, wav: passes {summary(lengths)}")
    # Every pass lasts the range to the millisecond (the synthesizer's block of 64 frames
    # moves a note's start by less than 35 frames here: 22050 is 34 past a multiple of 64).
    for i, length in enumerate(lengths):
        assert abs(length - RANGE_MS) < 1.0, (i, lengths)
    # No drift: the k-th beep starts k ranges after the first, within one synthesizer block.
    for k, at in enumerate(starts):
        assert abs(at - starts[0] - k * RANGE_MS * RATE // 1000) < SYNTH_BLOCK_FRAMES, (k, starts)
    # The sentinel after the range's end never sounds.
    assert sentinel_windows(samples, starts[0], starts[-1] + 22050, 0.003) == []


def test_exact_loop_through_the_sound_server(layout, mkmidi, tmp_path, request):
    sentinel_tune(layout, mkmidi)
    loop = Loop(layout, tmp_path, recorder(request), "exact", "sink")
    samples = loop.run_passes()
    starts = loop.beeps(samples)[:PASSES + 1]
    lengths = pass_lengths_ms(starts)
    print(f"\nexact, sink: passes {summary(lengths)}")
    assert abs(statistics.median(lengths) - RANGE_MS) < 1.0, lengths
    for i, length in enumerate(lengths):
        assert abs(length - RANGE_MS) <= SINK_JITTER_MS, (i, lengths)
    drift_ms = (starts[-1] - starts[0]) * 1000 / RATE - len(lengths) * RANGE_MS
    print(f"exact, sink: drift over {len(lengths)} passes {drift_ms:+.2f} ms")
    assert abs(drift_ms) <= SINK_JITTER_MS, starts
    assert sentinel_windows(samples, starts[0], starts[-1] + 22050, 0.003) == []


def test_exact_loop_with_a_tempo_change_inside_the_range(layout, mkmidi, tmp_path, request):
    # The tempo doubles at 250 ms; the second beep is at 300 ms, the sentinel at 520 ms.
    sentinel_tune(layout, mkmidi, "sentinel-tempo")
    loop = Loop(layout, tmp_path, recorder(request), "exact", "wav")
    samples = loop.run_passes(count=10, starts=lambda samples: Loop.beeps(samples, min_quiet_ms=50))
    starts = loop.beeps(samples, min_quiet_ms=50)[:11]
    seconds = loop.beeps(samples, "second", min_quiet_ms=50)
    lengths = pass_lengths_ms(starts)
    print(f"\nexact with a tempo change, wav: passes {summary(lengths)}")
    for i, length in enumerate(lengths):
        assert abs(length - RANGE_MS) < 1.0, (i, lengths)
    assert len(seconds) >= len(lengths), seconds
    for first, second in zip(starts, seconds):
        assert abs(second - first - 300 * RATE // 1000) < SYNTH_BLOCK_FRAMES, (starts, seconds)
    assert sentinel_windows(samples, starts[0], starts[-1] + 22050, 0.003) == []


def test_exact_loop_ending_inside_a_long_note_leaves_no_gap_and_no_click(layout, mkmidi, tmp_path, request):
    # One organ note from 0 to 2000 ms; the range 0..500 ends inside it. At each turn the
    # note is released and struck again: the sound never stops, and the turn shows no step
    # in the waveform larger than the note's own.
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", 2000)
    loop = Loop(layout, tmp_path, recorder(request), "exact", "wav")
    # The WAV file holds the music from the play on: its passes are timed from then, however
    # long a loaded or sanitized build takes to start.
    assert wait_until(lambda: loop.path.exists() and loop.path.stat().st_size > 44, timeout=30)
    time.sleep(PASSES * RANGE_MS / 1000 + 1.0)
    end_host(loop.host)
    assert wait_exit(loop.program, 5, "the looping copy after its host ended") == 0
    samples = left_channel(read_wav(loop.path))
    first = note_starts(samples, 100)[0]
    played = len(samples) - first
    assert played >= PASSES * 22050, f"only {played / RATE:.1f} s played"
    window = 441  # 10 ms
    levels = [math.sqrt(sum(x * x for x in samples[i:i + window]) / window)
              for i in range(first, first + PASSES * 22050, window)]
    assert min(levels) > 0.1 * statistics.median(levels), "a gap at a turn"
    steps = [abs(samples[i] - samples[i - 1]) for i in range(first + 1, first + PASSES * 22050)]
    steady = max(steps[5000:20000])  # well inside the first pass
    at_turns = [max(steps[k * 22050 - 300:k * 22050 + 300]) for k in range(1, PASSES)]
    print(f"\nexact, long note: quietest 10 ms {min(levels):.0f}, median {statistics.median(levels):.0f}; "
          f"largest step at the turns {max(at_turns)}, inside the note {steady}")
    assert max(at_turns) <= 2.5 * steady, (at_turns, steady)


# ---------------------------------------------------------------- played once


@pytest.mark.parametrize("tune", ["sentinel", "long-note"])
def test_exact_play_once_ends_the_sound_at_the_range_end(layout, mkmidi, tmp_path, tune):
    if tune == "sentinel":
        sentinel_tune(layout, mkmidi)
    else:
        make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", 2000)
    layout.start_host(seconds=60)
    out = tmp_path / "once.wav"
    result = layout.run("theme.mid", "nil", "nil", "0", f"!{RANGE_MS}", display=False,
                        env={"KELVORIX_LOOP": "exact", "KELVORIX_AUDIO": f"file:{out}"}, timeout=20)
    assert result.returncode == 0, result.err
    samples = left_channel(read_wav(out))
    first = note_starts(samples, 100)[0]
    end = first + RANGE_MS * RATE // 1000
    # Sound up to the end (a fade of 5 ms, less than a synthesizer block late), none after.
    after = samples[end + SYNTH_BLOCK_FRAMES + 220:]
    loudest_after = max((abs(x) for x in after), default=0)
    print(f"\nexact, played once ({tune}): {len(samples) / RATE * 1000:.0f} ms written; loudest sample "
          f"later than 7 ms after the end: {loudest_after}")
    assert loudest_after == 0
    if tune == "long-note":
        assert max(abs(x) for x in samples[end - 441:end]) > 500, "the note did not sound up to the end"


@pytest.mark.parametrize("file_mode,env_mode,exact", [
    ("exact", None, True),     # the settings file alone
    ("exact", "tick", False),  # the environment wins over the file
    ("tick", "exact", True),
    ("Exact", None, True),     # values in any letter case, as the keys
    ("exact", "TICK", False),
], ids=["file", "environment-over-file-tick", "environment-over-file-exact", "file-capitals",
        "environment-capitals"])
def test_the_loop_mode_comes_from_the_settings_file_under_the_environment(
        layout, mkmidi, tmp_path, file_mode, env_mode, exact):
    # A long note played once to 500 ms: at the sample it stops right at the end; on the
    # timer it sounds on until the tick that sees the end.
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", 2000)
    layout.beside("kelvorix.conf", f"loop = {file_mode}\n".encode())
    layout.start_host(seconds=60)
    out = tmp_path / "conf.wav"
    result = layout.run("theme.mid", "nil", "nil", "0", f"!{RANGE_MS}", display=False,
                        env={"KELVORIX_LOOP": env_mode, "KELVORIX_AUDIO": f"file:{out}"}, timeout=20)
    assert result.returncode == 0, result.err
    assert "kelvorix.conf" not in result.err, result.err
    samples = left_channel(read_wav(out))
    first = note_starts(samples, 100)[0]
    after = samples[first + RANGE_MS * RATE // 1000 + SYNTH_BLOCK_FRAMES + 220:]
    assert (max((abs(x) for x in after), default=0) == 0) == exact


def test_an_unknown_loop_mode_is_reported_once_and_the_timer_loops(layout, mkmidi, tmp_path):
    sentinel_tune(layout, mkmidi)
    layout.start_host(seconds=60)
    out = tmp_path / "bogus.wav"
    result = layout.run("theme.mid", "nil", "nil", "0", f"!{RANGE_MS}", display=False,
                        env={"KELVORIX_LOOP": "seamless", "KELVORIX_AUDIO": f"file:{out}"}, timeout=20)
    assert result.returncode == 0, result.err
    warnings = [line for line in result.err.splitlines() if 'loop setting "seamless"' in line]
    assert len(warnings) == 1, result.err
    # The timer's end: the position is seen at or past the end on a tick, after it.
    played_ms = len(read_wav(out).samples) / 2 / RATE * 1000
    assert played_ms >= RANGE_MS, played_ms
