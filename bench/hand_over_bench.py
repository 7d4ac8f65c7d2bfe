#!/usr/bin/env python3
"""The seam of a hand-over: a copy plays a held tone (262 Hz) into the null sink, a newer
copy starts with another (440 Hz), and the sink's monitor is recorded around the change.

usage: /usr/bin/python3 hand_over_bench.py [ROUNDS] LABEL=KELVORIX [LABEL=KELVORIX ...]

Each program is measured ROUNDS times (5 unless told), the programs taking turns, with the
SoundFont of KELVORIX_SOUNDFONT (FluidR3_GM when it is installed). Prints one line a run,
"hand-over LABEL gap_ms overlap_ms hf_at_end hf_during", and the medians on standard error:
the silence from the old tune's end to the new tune's first sound, the longest stretch in
which both sound, and the old tune's high-frequency level (first differences, RMS) in the
20 ms around its end against its median while it played (a cut shows as a burst there).
The analysis is that of tests/e2e/test_hand_over.py. Needs the sound server and the
desktop of scripts/testenv.sh.
"""
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))

import conftest  # noqa: E402
import test_hand_over  # noqa: E402

FLUID_R3 = Path("/usr/share/sounds/sf2/FluidR3_GM.sf2")


def overlap_ms(wav, hop_ms=10, window_ms=20):
    rate = wav.rate
    window, hop = rate * window_ms // 1000, rate * hop_ms // 1000
    low = test_hand_over.goertzel_levels(wav.samples, wav.channels, rate, 261.63, window, hop)
    high = test_hand_over.goertzel_levels(wav.samples, wav.channels, rate, 440.0, window, hop)
    together = longest = 0
    for a, b in zip(low, high):
        together = together + 1 if a > max(low) / 31.6 and b > max(high) / 31.6 else 0
        longest = max(longest, together)
    return (longest - 1) * hop_ms + window_ms if longest else 0


def run(binary, folder):
    procs = conftest.Processes()
    try:
        layout = conftest.Layout(folder, binary, procs)
        test_hand_over.tone_file(layout.music_dir / "low.mid", 60)
        test_hand_over.tone_file(layout.music_dir / "high.mid", 69)
        layout.start_host(seconds=120)
        recording = conftest.Recording(procs, folder / "seam.wav")
        older = layout.spawn("low.mid", "nil", "nil", env={"KELVORIX_AUDIO": None})
        conftest.wait_for_stream(older)
        time.sleep(1.5)
        newer = layout.spawn("high.mid", "nil", "nil", env={"KELVORIX_AUDIO": None})
        older.wait(timeout=10)
        conftest.wait_for_stream(newer)
        time.sleep(1.0)
        wav = recording.stop()
        seam = test_hand_over.hand_over_seam(wav, 261.63, 440.0)
        seam["overlap_ms"] = overlap_ms(wav)
        return seam
    finally:
        procs.end_all()


def main():
    args = sys.argv[1:]
    rounds = int(args.pop(0)) if args and args[0].isdigit() else 5
    programs = [a.split("=", 1) for a in args]
    if not programs or any(len(p) != 2 for p in programs):
        sys.exit(__doc__)
    seams = {label: [] for label, _ in programs}
    for _ in range(rounds):
        for label, binary in programs:
            with tempfile.TemporaryDirectory(prefix="kelvorix-hand-over-bench-") as folder:
                s = run(Path(binary), Path(folder))
            seams[label].append(s)
            print(f"hand-over {label} {s['gap_ms']} {s['overlap_ms']} {s['hf_at_end']:.1f} {s['hf_during']:.1f}",
                  flush=True)
    for label, runs in seams.items():
        med = {k: statistics.median(r[k] for r in runs) for k in ("gap_ms", "overlap_ms", "hf_at_end", "hf_during")}
        print(f"hand_over_bench: {label}: gap median {med['gap_ms']} ms ({min(r['gap_ms'] for r in runs)} to "
              f"{max(r['gap_ms'] for r in runs)}), overlap median {med['overlap_ms']} ms, high frequencies at the "
              f"old tune's end {med['hf_at_end']:.1f} against {med['hf_during']:.1f} while it played", file=sys.stderr)


if __name__ == "__main__":
    os.environ.setdefault("KELVORIX_SOUNDFONT", str(FLUID_R3 if FLUID_R3.exists() else conftest.TEST_SOUNDFONT))
    main()
