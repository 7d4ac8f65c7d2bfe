#!/usr/bin/env python3
"""Start-up in a large game folder: the wall time of `kelvorix nil 50 50` and of `kelvorix exit`
started from the music folder of a game folder that holds N files marked executable (as on a
mount where every file is), for N = 0, 5000, 20000 and 50000.

usage: /usr/bin/python3 big_folder_bench.py [ROUNDS] LABEL=KELVORIX [LABEL=KELVORIX ...]

Each program is run ROUNDS times (9 unless told) at each N, the programs taking turns. Prints
one line a program and command: "LABEL COMMAND N=median_ms ..." and, beside the first program,
the ratio of each other's median to it. "nil" builds the host catalogue where the system has a
wave volume (a sound server answers); "exit" builds it always, for its scan.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

COUNTS = [0, 5000, 20000, 50000]
COMMANDS = {"nil": ["nil", "50", "50"], "exit": ["exit"]}


def make_folder(root, count):
    game = Path(root) / f"game-{count}"
    (game / "music").mkdir(parents=True)
    for i in range(count):
        path = game / f"data-{i:05d}"
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o755)
        os.close(fd)
    return game / "music"


def run_once(program, music, args, env):
    """The wall time of one run in ms. The wait blocks (a wait with a timeout polls, in steps
    of up to 50 ms, which would round every figure up); a run past 120 s is killed."""
    started = time.monotonic()
    proc = subprocess.Popen([str(program)] + args, cwd=music, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    guard = threading.Timer(120, proc.kill)
    guard.start()
    try:
        proc.wait()
    finally:
        guard.cancel()
    return (time.monotonic() - started) * 1000


def main(argv):
    rounds = 9
    if argv and argv[0].isdigit():
        rounds = int(argv[0])
        argv = argv[1:]
    programs = [tuple(a.split("=", 1)) for a in argv if "=" in a]
    if not programs:
        print(__doc__, file=sys.stderr)
        return 2
    env = dict(os.environ)
    env.pop("KELVORIX_HOST", None)
    with tempfile.TemporaryDirectory(prefix="kelvorix-bigfolder-") as root:
        folders = {n: make_folder(root, n) for n in COUNTS}
        # Each program lies in each music folder under its own name, as a game ships it.
        for label, path in programs:
            for music in folders.values():
                shutil.copy2(path, music / f"kelvorix-{label}")
        figures = {}
        for command, args in COMMANDS.items():
            for n, music in folders.items():
                times = {label: [] for label, _ in programs}
                for _ in range(rounds):
                    for label, _ in programs:
                        times[label].append(run_once(music / f"kelvorix-{label}", music, args, env))
                for label, _ in programs:
                    figures[(label, command, n)] = statistics.median(times[label])
        first = programs[0][0]
        for command in COMMANDS:
            for label, _ in programs:
                cells = []
                for n in COUNTS:
                    ms = figures[(label, command, n)]
                    cell = f"{n}={ms:.1f}ms"
                    if label != first:
                        cell += f" ({ms / figures[(first, command, n)]:.2f}x {first})"
                    cells.append(cell)
                print(f"{label} {command} " + " ".join(cells))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
