#!/usr/bin/env python3
"""The Windows program under Wine, playing through FluidSynth and WASAPI into the null sink:
its first sound, its CPU while it plays against FluidSynth's own player playing the same song
into the same sink, and the silence of a hand-over, each measured ROUNDS times.

usage: /usr/bin/python3 windows_bench.py BUILD [ROUNDS]

BUILD is the Windows build folder (kelvorix.exe, libfluidsynth-3.dll, the helpers' sleeper.exe);
MKMIDI names the fixture builder of a Linux build, KELVORIX_BENCH_SOUNDFONT the SoundFont
(TimGM6mb unless told). Needs the desktop and sound server of scripts/testenv.sh and a Wine
prefix (WINEPREFIX) whose server runs; bench/windows.sh provides them. Prints one line a run
and the medians, ratios side by side.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))

import conftest  # noqa: E402
import test_hand_over  # noqa: E402

WINE = "/usr/lib/wine/wine64"
PLAY_SECONDS = 10


def wine_env(extra=None):
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=")
    env.update(extra or {})
    return env


def start(argv, cwd, extra=None):
    return subprocess.Popen(argv, cwd=cwd, env=wine_env(extra), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
    proc.wait(timeout=10)


def wine_pid(exe_name, argument=None):
    """The pid of a Wine process running `exe_name` (its command line names it), with
    `argument` among its arguments when given."""
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                cmdline = (entry / "cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if cmdline and cmdline[0].lower().endswith(exe_name.encode()) and (
                    argument is None or argument.encode() in cmdline[1:]):
                return int(entry.name)
    return None


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Game:
    """A stand-in game folder: the host, and the program with its DLL and SoundFont in music/."""

    def __init__(self, root, build, soundfont, mkmidi):
        self.host = root / "Games" / "Bench"
        self.music = self.host / "music"
        self.music.mkdir(parents=True)
        for name in ("kelvorix.exe", "libfluidsynth-3.dll"):
            shutil.copy2(build / name, self.music / name)
        shutil.copy2(soundfont, self.music / "kelvorix.sf2")
        shutil.copy2(build / "tests" / "e2e_windows" / "sleeper.exe", self.host / "kbenchhost.exe")
        subprocess.run([mkmidi, "demo", str(self.music / "demo.mid")], check=True)
        subprocess.run([mkmidi, "beeps", str(self.music / "beeps.mid"), "--ms", "30000", "--every", "200"],
                       check=True)
        test_hand_over.tone_file(self.music / "low.mid", 60)
        test_hand_over.tone_file(self.music / "high.mid", 69)
        self.host_proc = start([WINE, str(self.host / "kbenchhost.exe"), "3600000"], self.host)
        time.sleep(1.0)

    def play(self, *args, audio=None):
        extra = {"KELVORIX_AUDIO": audio} if audio else {}
        return start([WINE, str(self.music / "kelvorix.exe"), *args], self.music, extra)

    def end(self):
        """Ends every copy, and waits until none runs."""
        subprocess.run([WINE, str(self.music / "kelvorix.exe"), "exit"], cwd=self.music, env=wine_env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        deadline = time.monotonic() + 20
        while wine_pid("kelvorix.exe") is not None and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)


def first_sound(game, procs, work):
    """From the start of kelvorix.exe to the first sound at the sink's monitor, in ms."""
    recording = conftest.Recording(procs, work / "first.wav")
    time.sleep(0.5)
    started = time.monotonic()
    copy = game.play("beeps.mid", "nil", "100")
    time.sleep(6.0)
    wav = recording.stop()
    game.end()
    stop(copy)
    offset = 1000 * (started - recording.started)
    heard = [t for t in conftest.onsets(wav.rms(5), window_ms=5, threshold=0.01, min_silence_ms=50) if t >= offset]
    return heard[0] - offset if heard else None


def playing_cpu(game, soundfont):
    """CPU seconds over PLAY_SECONDS of kelvorix.exe playing demo.mid, and of FluidSynth's own
    player playing it into the same sink."""
    copy = game.play("demo.mid", "nil", "100")
    time.sleep(3.0)
    pid = wine_pid("kelvorix.exe", "demo.mid")
    before = cpu_seconds(pid)
    time.sleep(PLAY_SECONDS)
    ours = cpu_seconds(pid) - before
    game.end()
    stop(copy)
    theirs_proc = subprocess.Popen(["fluidsynth", "-ni", "-q", "-a", "pulseaudio", "-l", str(soundfont),
                                    str(game.music / "demo.mid")], env=conftest.tool_env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3.0)
    before = cpu_seconds(theirs_proc.pid)
    time.sleep(PLAY_SECONDS)
    theirs = cpu_seconds(theirs_proc.pid) - before
    theirs_proc.kill()
    theirs_proc.wait()
    return ours, theirs


def hand_over_gap(game, procs, work):
    """The silence from the old tune's last sound to the new tune's first, and the longest
    stretch with both, in ms."""
    recording = conftest.Recording(procs, work / "hand-over.wav")
    older = game.play("low.mid", "nil", "100")
    time.sleep(4.0)
    newer = game.play("high.mid", "nil", "100")
    older.wait(timeout=30)
    time.sleep(2.0)
    wav = recording.stop()
    game.end()
    stop(newer)
    rate, hop_ms, window_ms = wav.rate, 10, 20
    window, hop = rate * window_ms // 1000, rate * hop_ms // 1000
    low = test_hand_over.goertzel_levels(wav.samples, wav.channels, rate, 261.63, window, hop)
    high = test_hand_over.goertzel_levels(wav.samples, wav.channels, rate, 440.0, window, hop)
    low_on = [v > max(low) / 31.6 for v in low]
    high_on = [v > max(high) / 31.6 for v in high]
    if not any(low_on) or not any(high_on):
        return None
    # The newer tune's first sound after the older tune's last (the older one's attack may
    # touch the newer one's frequency a little).
    last = len(low_on) - 1 - low_on[::-1].index(True)
    after = [i for i in range(last, len(high_on)) if high_on[i]]
    if not after:
        return None
    last_low = last * hop_ms + window_ms
    first_high = after[0] * hop_ms
    together = longest = 0
    for a, b in zip(low_on, high_on):
        together = together + 1 if a and b else 0
        longest = max(longest, together)
    return first_high - last_low, (longest - 1) * hop_ms + window_ms if longest else 0


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def main():
    build = Path(sys.argv[1]).resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    soundfont = Path(os.environ.get("KELVORIX_BENCH_SOUNDFONT") or "/usr/share/sounds/sf2/TimGM6mb.sf2")
    mkmidi = os.environ["MKMIDI"]
    procs = conftest.Processes()
    with tempfile.TemporaryDirectory(prefix="kelvorix-windows-bench-") as scratch:
        work = Path(scratch)
        game = Game(work, build, soundfont, mkmidi)
        firsts, cpus, gaps = [], [], []
        try:
            for round_ in range(rounds):
                firsts.append(first_sound(game, procs, work))
                cpus.append(playing_cpu(game, soundfont))
                gaps.append(hand_over_gap(game, procs, work))
                print(f"round {round_ + 1}: first sound {firsts[-1]} ms; CPU over {PLAY_SECONDS} s "
                      f"{cpus[-1][0]:.2f} s (FluidSynth's own {cpus[-1][1]:.2f} s); hand-over "
                      f"{gaps[-1]}", flush=True)
        finally:
            stop(game.host_proc)
            procs.end_all()
    ours = median([c[0] for c in cpus])
    theirs = median([c[1] for c in cpus])
    print(f"windows under Wine, {rounds} rounds, medians:")
    print(f"  first sound after the start of kelvorix.exe: {median(firsts):.0f} ms")
    print(f"  CPU while playing demo.mid: {100 * ours / PLAY_SECONDS:.1f} % of a core; FluidSynth's own player "
          f"(Linux, PulseAudio) {100 * theirs / PLAY_SECONDS:.1f} %; ratio {ours / theirs if theirs else float('nan'):.2f}")
    print(f"  hand-over: silence between the tunes {median([g[0] for g in gaps if g]):.0f} ms, "
          f"both together {median([g[1] for g in gaps if g]):.0f} ms")


if __name__ == "__main__":
    main()
