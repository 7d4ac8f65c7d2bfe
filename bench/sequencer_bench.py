#!/usr/bin/env python3
"""What the sequencer costs and where its output starts, each program and the plain tool in turns.

usage: /usr/bin/python3 sequencer_bench.py ROUNDS MKMIDI SOUNDFONT NAME=KELVORIX...

- once: the CPU time (user + system) of the demo tune played once to its end into silence
  (KELVORIX_AUDIO=null, `kelvorix demo.mid 100 100 0 !2147483647`), against `fluidsynth -ni -F`
  rendering the same file with the same SoundFont and sample loading as fast as it can, with
  the OpenMP runtime held to one thread (OMP_NUM_THREADS=1), so that the figure is synthesis
  alone; and the same fluidsynth run as it starts by default.
- quiet: the CPU time of 10 s of a song whose only note comes in its last half second (from
  its 2nd second to its 12th, read from /proc/PID/stat), into silence.
- wav: where the beeps (every 500 ms from 0) begin in a WAV render (KELVORIX_AUDIO=file:),
  played from 0 and from 1000 ms: the median of each beep's start after its multiple of 500 ms
  in the file, the music's offset against the position asked, in milliseconds (0 is exact).

Prints lines "FIGURE NAME value value ..." for bench/summarize.py, and medians on stderr.
Each program is copied into a folder of its own under a name no other copy has.
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HOST = "kseqbenchhost.exe"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_of(stat_text):
    fields = stat_text.rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def child_cpu():
    usage = os.times()
    return usage.children_user + usage.children_system


def timed_run(argv, env, cwd):
    before = child_cpu()
    subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, check=False)
    return child_cpu() - before


def cpu_between(argv, env, cwd, start_s, end_s):
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(start_s)
        first = cpu_of(Path(f"/proc/{proc.pid}/stat").read_text())
        time.sleep(end_s - start_s)
        last = cpu_of(Path(f"/proc/{proc.pid}/stat").read_text())
        return last - first
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def beep_offset_ms(path, every_ms=500, threshold=64):
    """The median, over the beeps of a render, of where each begins after the multiple of
    every_ms it belongs to: 0 when the file starts at the position asked. A beep begins with
    the first sample above threshold after 100 ms of quiet."""
    data = Path(path).read_bytes()
    at = 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"data":
            samples = memoryview(data[at + 8:at + 8 + size])
            samples = samples[:len(samples) // 4 * 4].cast("h")
            onsets, quiet_since = [], -10**9
            for i in range(0, len(samples) - 1, 2):
                frame = i // 2
                if max(abs(samples[i]), abs(samples[i + 1])) > threshold:
                    if frame - quiet_since > 4410:
                        onsets.append(frame * 1000.0 / 44100)
                    quiet_since = frame
            return statistics.median(t % every_ms for t in onsets) if onsets else None
        at += 8 + size + (size & 1)
    return None


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    rounds, mkmidi, soundfont = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    programs = [arg.split("=", 1) for arg in sys.argv[4:]]
    work = Path(tempfile.mkdtemp(prefix="kelvorix-seq-bench-"))
    host = None
    try:
        (work / HOST).write_bytes(b"")
        folders = {}
        for i, (name, binary) in enumerate(programs):
            folder = work / f"p{i}" / "music"
            folder.mkdir(parents=True)
            (folder.parent / HOST).write_bytes(b"")
            exe = folder / f"kseqbench{i}"
            shutil.copy2(binary, exe)
            for kind, options in (("demo", []), ("quiet", ["--ms", "14000"]), ("beeps", ["--ms", "3000", "--every", "500"])):
                subprocess.run([mkmidi, kind, str(folder / f"{kind}.mid"), *options], check=True)
            folders[name] = (folder, exe)
        host = subprocess.Popen([HOST, "100000"], executable=shutil.which("sleep"), cwd=work)
        env = dict(os.environ, KELVORIX_SOUNDFONT=soundfont, KELVORIX_AUDIO="null")
        env.pop("DISPLAY", None)
        out = {}

        def add(figure, name, value):
            out.setdefault((figure, name), []).append(value)

        fluid_version = subprocess.run(["fluidsynth", "--version"], capture_output=True, text=True).stdout
        on_demand = "0"
        for word in fluid_version.split():
            if word[:1].isdigit() and word.count(".") == 2:
                on_demand = "1" if tuple(map(int, word.split("."))) >= (2, 4, 4) else "0"
                break
        demo_dir = folders[programs[0][0]][0]
        fluid = ["fluidsynth", "-ni", "-o", f"synth.dynamic-sample-loading={on_demand}", "-F",
                 str(work / "render.wav"), soundfont, "demo.mid"]
        for _ in range(rounds):
            for name, (folder, exe) in folders.items():
                add("once", name, timed_run([str(exe), "demo.mid", "100", "100", "0", "!2147483647"], env, folder))
            add("once", "fluidsynth-omp1", timed_run(fluid, dict(env, OMP_NUM_THREADS="1"), demo_dir))
            add("once", "fluidsynth", timed_run(fluid, env, demo_dir))
        for _ in range(rounds):
            for name, (folder, exe) in folders.items():
                add("quiet", name, cpu_between([str(exe), "quiet.mid", "100", "100"], env, folder, 2, 12))
        for _ in range(rounds):
            for name, (folder, exe) in folders.items():
                for start in (0, 1000):
                    wav = folder / f"from{start}.wav"
                    subprocess.run([str(exe), "beeps.mid", "100", "100", str(start), f"!{start + 1200}"],
                                   env=dict(env, KELVORIX_AUDIO=f"file:{wav}"), cwd=folder,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=60)
                    offset = beep_offset_ms(wav)
                    add(f"wav-from-{start}", name, offset if offset is not None else float("nan"))
        for (figure, name), values in out.items():
            print(f"{figure} {name} " + " ".join(f"{v:.4f}" for v in values), flush=True)
            print(f"sequencer_bench: {figure:12} {name:16} median {statistics.median(values):.3f}",
                  file=sys.stderr)
    finally:
        if host:
            host.kill()
            host.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
