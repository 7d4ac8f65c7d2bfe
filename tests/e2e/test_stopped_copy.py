"""A playing copy stopped (SIGSTOP) while a newer copy takes over, then continued: it looks at
the player slot before it sounds again, and ends without another note of its tune."""
import math
import os
import signal
import time

from conftest import wait_exit, wait_for_stream
from test_hand_over import END_SECONDS, goertzel_levels, slot_env, tone_file  # noqa: F401 (a fixture)


def test_a_copy_continued_after_a_newer_one_took_over_never_sounds_again(layout, record, slot_env):  # noqa: F811
    tone_file(layout.music_dir / "low.mid", 60)
    tone_file(layout.music_dir / "high.mid", 69)
    layout.start_host(seconds=120)
    recording = record()
    older = layout.spawn("low.mid", "nil", "nil", env={"KELVORIX_AUDIO": None}, display=False)
    wait_for_stream(older)
    time.sleep(1.5)
    os.kill(older.pid, signal.SIGSTOP)
    try:
        newer = layout.spawn("high.mid", "nil", "nil", env={"KELVORIX_AUDIO": None}, display=False)
        wait_for_stream(newer)
        # The newer copy waits a second for the stopped one, then plays.
        time.sleep(2.5)
    finally:
        os.kill(older.pid, signal.SIGCONT)
    assert wait_exit(older, END_SECONDS, "the continued copy") == 0
    time.sleep(1.0)
    wav = recording.stop()
    assert newer.poll() is None, "the newer copy ended"

    rate, hop_ms, window_ms = wav.rate, 10, 20
    low = goertzel_levels(wav.samples, wav.channels, rate, 261.63, rate * window_ms // 1000, rate * hop_ms // 1000)
    high = goertzel_levels(wav.samples, wav.channels, rate, 440.0, rate * window_ms // 1000, rate * hop_ms // 1000)
    assert max(low) > 0 and max(high) > 0, "one of the tunes was never heard"
    high_on = [v > max(high) / 31.6 for v in high]
    first_high = high_on.index(True)
    # After the newer tune began, the older one stays 30 dB below its loudest.
    late = max(low[first_high + 5:], default=0)
    print(f"\nthe older tune after the newer began: {20 * math.log10(max(late, 1e-9) / max(low)):.1f} dB")
    assert late < max(low) / 31.6, "the continued copy sounded again over the newer one"
