"""The Windows program playing through FluidSynth under Wine, as a game ships it: the DLL and
kelvorix.sf2 beside kelvorix.exe. Its music is heard at the sound server's null sink through
Wine's WASAPI; its WAV output of a seek deep into a real song sounds as FluidSynth's own
player renders that song; loop = exact turns at the range's end by itself; a newer copy takes
over with neither silence nor the two tunes sounding together; a later "nil" sets the playing
music's level; and without any SoundFont the MCI sequencer
plays, with a box that says nothing can be heard."""

import importlib.util
import math
import os
import shutil
import struct
import subprocess
import time
from pathlib import Path

import pytest

from conftest import TITLE, TRACE_MCI, mci_commands, run_tool, wait_until, windows_path

# The Linux end-to-end helpers: recordings of the null sink, WAV files and their analysis.
_module_source = importlib.util.spec_from_file_location(
    "linux_e2e", Path(__file__).resolve().parent.parent / "e2e" / "conftest.py")
linux_e2e = importlib.util.module_from_spec(_module_source)
_module_source.loader.exec_module(linux_e2e)

NO_MIDI_OUTPUT = "Kelvorix: no MIDI output device is installed"
# Wine's first program in a prefix may take long to start on a loaded machine.
START_BOUND_S = 20.0


@pytest.fixture
def soundfont():
    path = Path(os.environ.get("KELVORIX_TEST_SOUNDFONT") or "/usr/share/sounds/sf2/TimGM6mb.sf2")
    if not path.is_file():
        pytest.skip(f"no test SoundFont at {path}")
    return path


@pytest.fixture
def synth(layout, soundfont):
    """The layout with the SoundFont shipped beside the program, as the ZIP has it."""
    shutil.copy2(soundfont, layout.music / "kelvorix.sf2")
    return layout


@pytest.fixture
def procs():
    made = linux_e2e.Processes()
    yield made
    made.end_all()


@pytest.fixture
def sink():
    if not linux_e2e.sink_answers():
        pytest.skip("no sound server with the test's null sink answers")


def synthesizer_env(audio=None, **more):
    """The program's environment for the synthesizer: `audio` as the output (None: the
    default, WASAPI)."""
    env = {"KELVORIX_AUDIO": audio}
    env.update(more)
    return env


def song(layout, kind, name="theme.mid", *options):
    path = layout.music / name
    run_tool(str(layout.mkmidi_path), kind, str(path), *options)
    return path


def wav_of(path):
    assert wait_until(lambda: path.exists() and path.stat().st_size > 44, timeout=START_BOUND_S), path
    return linux_e2e.read_wav(path)


def test_a_real_song_is_heard_at_the_sink_through_wasapi(synth, procs, sink):
    song(synth, "beeps", "theme.mid", "--ms", "30000", "--every", "500")
    host = synth.start_host()
    recording = linux_e2e.Recording(procs, synth.logs / "heard.wav")
    copy = synth.start("theme.mid", "80", "100", extra_env=synthesizer_env())
    assert wait_until(lambda: synth.player_windows() or not copy.running(), timeout=START_BOUND_S), copy.stderr()
    time.sleep(4.0)
    wav = recording.stop()
    host.kill()
    assert copy.wait() == 0, copy.stderr()
    heard = linux_e2e.onsets(wav.rms(10))
    print(f"\n{len(heard)} beeps heard in {wav.milliseconds:.0f} ms")
    assert len(heard) >= 5, f"too few beeps heard at the null sink: {heard}"
    assert NO_MIDI_OUTPUT not in copy.stderr()


def loudness_db(wav, window_ms):
    return [20 * math.log10(max(level, 1e-6)) for level in wav.rms(window_ms)]


def mean_difference(ours, theirs, lag, skip):
    """How far the loudness of `ours` lies from that of `theirs` shifted by `lag` windows, past
    the first `skip` windows: the mean, and the pairs compared (where either sounds)."""
    pairs = [(a, theirs[i + lag]) for i, a in enumerate(ours)
             if i >= skip and i + lag < len(theirs) and max(a, theirs[i + lag]) > -60]
    return (sum(abs(a - b) for a, b in pairs) / len(pairs) if pairs else 1e9), pairs


def test_a_seek_deep_into_a_song_is_written_as_fluidsynths_own_player_renders_it(synth, soundfont):
    if not shutil.which("fluidsynth"):
        pytest.skip("no fluidsynth to render the song with")
    theme = song(synth, "demo")
    reference = synth.logs / "reference.wav"
    run_tool("fluidsynth", "-ni", "-q", "-r", "44100", "-F", str(reference), str(soundfont), str(theme),
             timeout=120)
    written = synth.logs / "seek.wav"
    start_ms, end_ms = 16000, 22000
    host = synth.start_host()
    copy = synth.start("theme.mid", "nil", "100", str(start_ms), f"!{end_ms}",
                       extra_env=synthesizer_env(f"file:{windows_path(written)}"))
    assert wait_until(lambda: synth.player_windows() or not copy.running(), timeout=START_BOUND_S), copy.stderr()
    # The range, played once, and its fade.
    time.sleep((end_ms - start_ms) / 1000 + 1.5)
    host.kill()
    assert copy.wait() == 0, copy.stderr()

    window_ms = 20
    ours = loudness_db(linux_e2e.read_wav(written), window_ms)
    theirs = loudness_db(linux_e2e.read_wav(reference), window_ms)
    # Our file begins when the output opens, and its first sound is the first note struck at
    # or after the seek point (the notes held over it are not struck again): its place in
    # the reference is found by the loudness, within the second after the seek point.
    first = next(i for i, level in enumerate(ours) if level > -60)
    ours = ours[first:first + (end_ms - start_ms) // window_ms]
    # Notes struck before the seek point do not sound in ours: compared from 0.5 s on.
    skip = 500 // window_ms
    lags = range(start_ms // window_ms, (start_ms + 1000) // window_ms + 1)
    lag = min(lags, key=lambda g: mean_difference(ours, theirs, g, skip)[0])
    mean, compared = mean_difference(ours, theirs, lag, skip)
    differing = [1 for a, b in compared if abs(a - b) > 6]
    print(f"\nthe first sound written is the reference's at {lag * window_ms} ms (the seek was to {start_ms} ms); "
          f"{len(differing)} of {len(compared)} windows of {window_ms} ms differ by more than 6 dB, "
          f"{mean:.1f} dB apart on average")
    assert len(compared) >= 150
    assert mean <= 3.0
    assert len(differing) <= len(compared) // 10, (len(differing), len(compared))


def test_loop_exact_turns_at_the_ranges_end_every_time(synth):
    song(synth, "beeps", "theme.mid", "--ms", "20000", "--every", "250")
    written = synth.logs / "loop.wav"
    host = synth.start_host()
    copy = synth.start("theme.mid", "nil", "100", "0", "1000",
                       extra_env=synthesizer_env(f"file:{windows_path(written)}", KELVORIX_LOOP="exact"))
    assert wait_until(lambda: synth.player_windows() or not copy.running(), timeout=START_BOUND_S), copy.stderr()
    time.sleep(5.5)
    host.kill()
    assert copy.wait() == 0, copy.stderr()
    assert "loops on the timer" not in copy.stderr()
    # The beeps' tails stay above silence: a beep begins where the level rises past 0.01.
    heard = linux_e2e.onsets(linux_e2e.read_wav(written).rms(5), window_ms=5, threshold=0.01, min_silence_ms=50)
    # Four beeps a pass, a pass every 1000 ms: 250 ms apart to the window, over every turn.
    steps = [b - a for a, b in zip(heard, heard[1:])]
    print(f"\nbeeps at {heard[:12]} ms; steps {steps[:12]}")
    assert len(heard) >= 16, heard
    assert all(abs(step - 250) <= 5 for step in steps), steps


def goertzel(samples, channels, rate, frequency, window, hop):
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


def held_tone(path, key, seconds=30, program=79):
    """A MIDI file of one ocarina note (close to a pure tone), struck again every second."""
    body = bytes([0x00, 0xC0, program])
    for _ in range(seconds):
        body += bytes([0x00, 0x90, key, 100]) + bytes([0x87, 0x40, 0x80, key, 0])  # 960 ticks
    body += b"\x00\xff\x2f\x00"
    Path(path).write_bytes(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(body))
                           + body)


def test_a_newer_copy_takes_over_without_both_tunes_sounding_together(synth, procs, sink):
    held_tone(synth.music / "low.mid", 60)
    held_tone(synth.music / "high.mid", 69)
    synth.start_host()
    recording = linux_e2e.Recording(procs, synth.logs / "hand-over.wav")
    older = synth.start("low.mid", "nil", "100", extra_env=synthesizer_env())
    assert wait_until(lambda: synth.player_windows(), timeout=START_BOUND_S), older.stderr()
    time.sleep(2.5)
    newer = synth.start("high.mid", "nil", "100", extra_env=synthesizer_env())
    assert older.wait(timeout=START_BOUND_S) == 0, older.stderr()
    time.sleep(2.5)
    wav = recording.stop()
    assert newer.running(), newer.stderr()

    rate, hop_ms, window_ms = wav.rate, 10, 20
    low = goertzel(wav.samples, wav.channels, rate, 261.63, rate * window_ms // 1000, rate * hop_ms // 1000)
    high = goertzel(wav.samples, wav.channels, rate, 440.0, rate * window_ms // 1000, rate * hop_ms // 1000)
    low_on = [v > max(low) / 31.6 for v in low]
    high_on = [v > max(high) / 31.6 for v in high]
    assert any(low_on) and any(high_on), "one of the tunes was never heard"
    together = longest = 0
    for a, b in zip(low_on, high_on):
        together = together + 1 if a and b else 0
        longest = max(longest, together)
    overlap_ms = (longest - 1) * hop_ms + window_ms if longest else 0
    last = len(low_on) - 1 - low_on[::-1].index(True)
    last_low = last * hop_ms + window_ms
    first_high = next((i for i in range(last, len(high_on)) if high_on[i]), len(high_on)) * hop_ms
    print(f"\nboth tunes together for {overlap_ms} ms; the older last heard at {last_low} ms, the newer "
          f"first at {first_high} ms: {first_high - last_low} ms between them")
    # The older tune's 30 ms fade may meet the newer tune's first sound (in windows of 20 ms).
    assert overlap_ms <= 100, f"both tunes sounded together for {overlap_ms} ms"
    # Its first sound waits for the older copy's end and its own start on a loaded machine: the
    # figures of bench/windows.sh are medians.
    assert first_high - last_low <= 300, f"{first_high - last_low} ms of silence between the tunes"


@pytest.fixture
def no_linux_root(wine, program, tmp_path):
    """A layout in the prefix's drive C: while the prefix has no drive of the Linux root, so
    that no SoundFont of the Linux system is in reach: only the MCI sequencer is left."""
    import conftest
    prefix = Path(os.environ["WINEPREFIX"])
    drive = prefix / "dosdevices" / "z:"
    if not drive.is_symlink():
        pytest.skip("the prefix has no drive Z: to take away")
    root = prefix / "drive_c" / f"kelvorix-{os.getpid()}-{tmp_path.name}"
    root.mkdir()
    made = conftest.make_layout(root, wine, program)
    target = os.readlink(drive)
    drive.unlink()
    try:
        yield made
    finally:
        made.end_all()
        drive.symlink_to(target)
        shutil.rmtree(root, ignore_errors=True)


def test_without_a_soundfont_the_mci_sequencer_plays_and_a_box_says_nothing_can_sound(no_linux_root):
    layout = no_linux_root
    layout.midi(ms=20000)
    host = layout.start_host()
    copy = layout.start("theme.mid", "80", "70", debug=TRACE_MCI,
                        extra_env={"KELVORIX_AUDIO": None, "KELVORIX_SOUNDFONT": None})
    assert wait_until(lambda: ("MCI_PLAY", 0x1) in mci_commands(copy.stderr()), timeout=START_BOUND_S), \
        copy.stderr()
    assert copy.stderr().count(NO_MIDI_OUTPUT) == 1, copy.stderr()
    assert copy.running()
    time.sleep(1.0)
    # The box, found by its class through the X side (the Windows side's probe lies beyond
    # the missing drive).
    names = run_tool("xdotool", "search", "--class", "kelvorix.exe", check=False)
    titles = [run_tool("xdotool", "getwindowname", w, check=False).strip() for w in names.split()]
    print(f"\nthe program's windows: {titles}")
    assert titles.count(TITLE) >= 2, titles  # the player's and the box's
    host.kill()
    assert copy.wait() == 0, copy.stderr()


def test_the_midi_volume_of_a_later_nil_is_the_playing_musics_gain_at_once(synth, procs, sink):
    song(synth, "beeps", "theme.mid", "--ms", "30000", "--every", "250")
    synth.start_host()
    recording = linux_e2e.Recording(procs, synth.logs / "volume.wav")
    copy = synth.start("theme.mid", "nil", "100", extra_env=synthesizer_env())
    assert wait_until(lambda: synth.player_windows() or not copy.running(), timeout=START_BOUND_S), copy.stderr()
    time.sleep(3.0)
    changed = time.monotonic()
    code, err = synth.run("nil", "nil", "50")
    assert code == 0, err
    time.sleep(3.0)
    wav = recording.stop()
    assert copy.running(), copy.stderr()
    levels = wav.rms(250)
    at = int((changed - recording.started) * 4)
    before = sorted(levels[at - 8:at - 1])[3]
    after = sorted(levels[at + 4:at + 11])[3]
    # Half of full on the sound server's cubic curve: an eighth of the level, -18 dB.
    ratio_db = 20 * math.log10(max(after, 1e-9) / max(before, 1e-9))
    print(f"\nthe music's level went from {before:.4f} to {after:.4f}: {ratio_db:.1f} dB")
    assert -21.0 <= ratio_db <= -15.0
