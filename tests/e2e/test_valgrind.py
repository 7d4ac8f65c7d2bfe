"""Whole play cycles of the real binary under valgrind's memcheck: no invalid access, no use
of uninitialised memory, and no block definitely lost but the few that system libraries keep
for the whole process (scripts/valgrind.supp names them)."""

import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import display_answers, make_midi, run_tool, sanitized, sink_answers, sink_inputs, wait_until

SUPPRESSIONS = Path(__file__).resolve().parents[2] / "scripts" / "valgrind.supp"
# Under memcheck start-up and the synthesizer run many times slower than usual.
CYCLE_SECONDS = 240
ERROR_EXIT = 99


@pytest.fixture
def valgrind(kelvorix_binary):
    if not shutil.which("valgrind"):
        pytest.skip("valgrind is not installed")
    if sanitized(kelvorix_binary):
        pytest.skip("valgrind cannot run a build with AddressSanitizer")
    return shutil.which("valgrind")


class Memcheck:
    """The program run under memcheck, with the display and the sound server where they
    answer (the more of the backend runs), else silence that keeps time."""

    def __init__(self, layout, valgrind, tmp_path, args):
        self.log = tmp_path / "memcheck.log"
        self.err = tmp_path / "stderr.txt"
        env = {}
        self.display = display_answers()
        if not self.display:
            env["DISPLAY"] = None
        self.sound = sink_answers()
        self.audio = tmp_path / "audio.wav"
        if not self.sound:
            env["KELVORIX_AUDIO"] = f"file:{self.audio}"
        argv = [valgrind, "--tool=memcheck", f"--error-exitcode={ERROR_EXIT}", "--leak-check=full",
                "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                "--track-origins=yes", "--num-callers=40", f"--suppressions={SUPPRESSIONS}",
                f"--log-file={self.log}", str(layout.exe), *args]
        with open(self.err, "wb") as err:
            self.proc = layout.procs.start(argv, cwd=layout.music_dir, env=layout.env(env),
                                           stderr=err)

    def playing(self):
        """True once the music plays: its stream is on the sound server, or its file grows."""
        if self.sound:
            pid = str(self.proc.pid)  # memcheck runs the program in its own process
            return any(s["properties"].get("application.process.id") == pid for s in sink_inputs())
        return self.audio.exists()

    def stderr(self):
        return self.err.read_text(errors="replace")

    def finish(self):
        """Waits for the end; gives the exit code after checking memcheck's summary."""
        try:
            code = self.proc.wait(timeout=CYCLE_SECONDS)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
            pytest.fail(f"the cycle under valgrind still ran after {CYCLE_SECONDS} s")
        log = self.log.read_text(errors="replace")
        match = re.search(r"ERROR SUMMARY: (\d+) errors", log)
        assert match, log[-3000:]
        assert int(match.group(1)) == 0, log[-8000:]
        return code


def test_a_play_once_cycle_has_no_memory_error(layout, mkmidi, valgrind, tmp_path):
    # The range ends the program by itself: start-up, the windows, the sequencer, the ticks
    # and the end, all under memcheck.
    make_midi(mkmidi, layout.music_dir / "theme.mid", "beeps", "--ms", "3000", "--every", "250")
    host = layout.start_host(seconds=CYCLE_SECONDS + 30)
    run = Memcheck(layout, valgrind, tmp_path, ["theme.mid", "80", "70", "0", "!1500"])
    assert run.finish() == 0, run.stderr()
    assert host.poll() is None


def test_a_cycle_that_ends_with_its_host_has_no_memory_error(layout, mkmidi, valgrind, tmp_path):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    host = layout.start_host(seconds=CYCLE_SECONDS + 30)
    run = Memcheck(layout, valgrind, tmp_path, ["theme.mid", "80", "70"])
    assert wait_until(run.playing, timeout=CYCLE_SECONDS / 2, interval=0.5), run.stderr()
    time.sleep(2.0)  # a few ticks while it plays
    host.terminate()
    host.wait(timeout=5)
    assert run.finish() == 0, run.stderr()


def test_a_broken_file_and_a_malformed_range_have_no_memory_error(layout, mkmidi, valgrind, tmp_path):
    # The error paths: the device refuses the file, the box reports it, and the ticks go on
    # watching the host alone; then the same for a file that opens but a range that is no
    # number, which leaves the device open and still.
    for kind, args in (("broken", ["theme.mid", "80", "70"]), ("tone", ["theme.mid", "80", "70", "x"])):
        folder = tmp_path / kind
        folder.mkdir()
        if kind == "broken":
            run_tool(str(mkmidi), "broken", "truncated-header", str(layout.music_dir / "theme.mid"))
        else:
            make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "5000")
        host = layout.start_host(seconds=CYCLE_SECONDS + 30)
        run = Memcheck(layout, valgrind, folder, args)
        assert wait_until(lambda: "Kelvorix: " in run.stderr(), timeout=CYCLE_SECONDS / 2,
                          interval=0.5), run.stderr()
        time.sleep(1.0)
        host.terminate()
        host.wait(timeout=5)
        assert run.finish() == 0, run.stderr()
        assert run.stderr().count("Kelvorix: ") == 1, run.stderr()
