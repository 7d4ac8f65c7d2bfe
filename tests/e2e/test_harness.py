"""The harness's own tools, on inputs whose answers are known: the WAV analyser on files
made by sox, and the stand-in copy's window as the X tools see it."""

import shutil
import struct
import subprocess
import time

import pytest

from conftest import (read_wav, silent_between, sink_inputs, sound_spans, start_copy,
                      wait_exit, wait_until, windows_titled)


@pytest.fixture
def tone_gap_tone(tmp_path):
    """0.5 s of a 440 Hz tone, 0.5 s of silence, 0.5 s of the tone: 16-bit stereo 44.1 kHz."""
    if not shutil.which("sox"):
        pytest.skip("sox is not installed")
    parts = []
    for i, kind in enumerate(["tone", "silence", "tone"]):
        part = tmp_path / f"part{i}.wav"
        effect = ["synth", "0.5", "sine", "440", "vol", "0.5"] if kind == "tone" else ["trim", "0", "0.5"]
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(part), *effect],
                       check=True, timeout=30)
        parts.append(str(part))
    out = tmp_path / "tone_gap_tone.wav"
    subprocess.run(["sox", *parts, str(out)], check=True, timeout=30)
    return out


def test_analyser_finds_sound_and_silence(tone_gap_tone):
    wav = read_wav(tone_gap_tone)
    assert (wav.rate, wav.channels) == (44100, 2)
    assert wav.milliseconds == pytest.approx(1500, abs=1)
    levels = wav.rms(50)
    assert len(levels) == 30
    assert sound_spans(levels) == [(0, 500), (1000, 1500)]
    assert silent_between(levels, 500, 1000)
    assert not silent_between(levels, 450, 1000)
    # A gap shorter than the merge bound joins the two stretches into one.
    assert sound_spans(levels, min_gap_ms=600) == [(0, 1500)]


def test_analyser_reads_a_file_whose_header_is_not_complete(tone_gap_tone, tmp_path):
    # A writer still at work has not yet filled in the sizes: RIFF and data sizes are 0.
    data = bytearray(tone_gap_tone.read_bytes())
    data[4:8] = struct.pack("<I", 0)
    at = data.index(b"data")
    data[at + 4:at + 8] = struct.pack("<I", 0)
    del data[-3:]  # and the last frame is only partly written
    partial = tmp_path / "partial.wav"
    partial.write_bytes(bytes(data))
    wav = read_wav(partial)
    assert len(wav.samples) == len(read_wav(tone_gap_tone).samples) - 2
    # The last window is no longer whole and is left out.
    assert sound_spans(wav.rms(50)) == [(0, 500), (1000, 1450)]


@pytest.mark.parametrize("mapped", [False, True], ids=["unmapped", "mapped"])
def test_stand_in_copy_shows_its_window_and_ends_after_its_timeout(
        procs, titled_window_binary, display, mapped):
    copy = start_copy(procs, titled_window_binary, title="Kelvorix harness", mapped=mapped,
                      timeout=1)
    assert len(windows_titled("Kelvorix harness")) == 1
    assert wait_exit(copy, 5, "the stand-in copy") == 3


def test_recording_of_the_sink_hears_what_plays_there_in_time(procs, record, tone_gap_tone):
    recording = record()
    time.sleep(0.5)
    play_at = time.monotonic() - recording.started
    player = procs.start(["paplay", "-d", "out", str(tone_gap_tone)])
    stream = wait_until(lambda: [s for s in sink_inputs()
                                 if s["properties"].get("application.process.id") == str(player.pid)])
    assert stream, "the playing stream is not among the sink inputs"
    assert len(stream[0]["volume"]) == 2
    assert wait_exit(player, 10, "paplay") == 0
    time.sleep(0.3)
    stop_at = time.monotonic() - recording.started
    wav = recording.stop()
    # The recording keeps time with the clock, silence before the tone included.
    assert wav.milliseconds == pytest.approx(stop_at * 1000, abs=250)
    spans = sound_spans(wav.rms(50))
    assert len(spans) == 2, spans
    (a_start, a_end), (b_start, b_end) = spans
    assert a_start == pytest.approx(play_at * 1000, abs=250)
    assert a_end - a_start == pytest.approx(500, abs=100)
    assert b_start - a_end == pytest.approx(500, abs=100)
    assert b_end - b_start == pytest.approx(500, abs=100)
