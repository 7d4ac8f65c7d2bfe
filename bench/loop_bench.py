#!/usr/bin/env python3
"""Pass lengths of a looped range, the timer's loop beside KELVORIX_LOOP=exact, through the
WAV output and through the sound server's null sink (recorded from its monitor).

usage: /usr/bin/python3 loop_bench.py KELVORIX MKMIDI [PASSES]   (Debian's python3, with pytest)

The tune and the analysis are those of the end-to-end tests (tests/e2e/test_loop.py): a beep
at 0 and a sentinel of another pitch at 520 ms, the range 0..500. Prints one line a run:
"MODE-OUTPUT pass pass ..." (milliseconds), for bench/summarize.py. Needs the sound server
of scripts/testenv.sh for the sink's runs (they are left out without one).
"""
import os
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))

import conftest  # noqa: E402
import test_loop  # noqa: E402


def run(binary, mkmidi, passes, mode, output, folder):
    procs = conftest.Processes()
    try:
        layout = conftest.Layout(folder, binary, procs)
        conftest.make_midi(mkmidi, layout.music_dir / "theme.mid", "sentinel")
        loop = test_loop.Loop(layout, folder, lambda name: conftest.Recording(procs, folder / name), mode, output)
        starts_of = test_loop.tick_beep_starts if mode == "tick" else test_loop.Loop.beeps
        samples = loop.run_passes(count=passes, starts=starts_of)
        return test_loop.pass_lengths_ms(starts_of(samples)[:passes + 1])
    finally:
        procs.end_all()


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    binary, mkmidi = Path(sys.argv[1]), Path(sys.argv[2])
    passes = int(sys.argv[3]) if len(sys.argv) == 4 else test_loop.PASSES
    outputs = ["wav"] + (["sink"] if conftest.sink_answers() else [])
    for output in outputs:
        for mode in ("tick", "exact"):
            with tempfile.TemporaryDirectory(prefix="kelvorix-loop-bench-") as folder:
                lengths = run(binary, mkmidi, passes, mode, output, Path(folder))
            print(f"{mode}-{output} " + " ".join(f"{v:.3f}" for v in lengths), flush=True)
            print(f"loop_bench: {mode:5} {output:4} median {statistics.median(lengths):.2f} ms, "
                  f"{min(lengths):.2f} to {max(lengths):.2f} ms", file=sys.stderr)


if __name__ == "__main__":
    os.environ.setdefault("KELVORIX_SOUNDFONT", str(conftest.TEST_SOUNDFONT))
    main()
