"""Fixtures of the end-to-end tests of the Windows program under Wine: a host layout with
kelvorix.exe, stand-in hosts, copies of the program, the Windows side of the windows
(winprobe), the X side of them (xprop, wmctrl, xdotool) and Wine's own trace of the
multimedia calls.

Run by CTest (tests/e2e_windows/CMakeLists.txt) from scripts/test-windows.sh, which
provides the desktop (DISPLAY), a Wine prefix (WINEPREFIX) with its server running, and
the paths KELVORIX_EXE, KELVORIX_SLEEPER, KELVORIX_LAUNCH, KELVORIX_WINPROBE, KELVORIX_WINE
and MKMIDI. A test whose tools are missing is skipped.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e_common"))
import e2e_tools  # noqa: E402  (found through the path above)
from e2e_tools import tool_env  # noqa: E402,F401  (the tests import it from here)

# Bound of one run of the program unless a test gives its own.
RUN_TIMEOUT = 30.0
# Bound of every wait for a window, a process or a trace line.
WAIT_TIMEOUT = 15.0
# The name every copy of the program runs under in a layout.
PROGRAM = "kelvorix.exe"
# The title of a playing copy, and the default title (made from "kelvorix.exe"), which
# differs from it in its capital only.
TITLE = "Kelvorix"
DEFAULT_TITLE = "kelvorix"
# The player window's own caption (the taskbar button is the application window's, titled TITLE).
PLAYER_CAPTION = "audio"
# Wine's trace channels of the multimedia calls.
TRACE_MCI = "trace+mci,trace+mcimidi"
TRACE_WINMM = "trace+winmm"
# Flags of the MCI commands.
MCI_WAIT, MCI_NOTIFY, MCI_TO = 0x2, 0x1, 0x8
MCI_OPEN_TYPE, MCI_OPEN_ELEMENT = 0x2000, 0x200
MCI_STATUS_ITEM, MCI_TRACK = 0x100, 0x10


def wait_until(predicate, timeout=WAIT_TIMEOUT, interval=0.1):
    """Polls predicate until it gives a true value (returned) or timeout passes (None)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def mci_commands(trace):
    """(command, flags) of every mciSendCommandW call in a trace of TRACE_MCI, in order."""
    return [(m.group(2), int(m.group(3), 16))
            for m in re.finditer(r"mciSendCommandW \((\w+), (MCI_\w+), (\w+),", trace)]


def windows_path(path):
    """The Windows name of a Linux path: Wine's drive Z: is the Linux root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def run_tool(*argv, timeout=WAIT_TIMEOUT, check=True):
    """Runs a Linux tool with a bound; returns its standard output as text."""
    return e2e_tools.run_tool(*argv, timeout=timeout, check=check)


# ---------------------------------------------------------------- the environment


class Wine:
    """Runs Windows programs in the test prefix."""

    def __init__(self, loader):
        self.loader = loader

    def env(self, debug="-all", extra=None):
        """The environment of a Windows program: the test's own, with `extra` over it (a value
        of None leaves the variable unset). The program plays through the MCI sequencer unless
        the test asks for another output (KELVORIX_AUDIO): the tests written for the
        synthesizer say so."""
        env = dict(os.environ)
        env["WINEDEBUG"] = debug
        # No menu entries, no .NET or HTML engine installers.
        env["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d;mscoree=;mshtml="
        env["KELVORIX_AUDIO"] = "mci"
        for name, value in (extra or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def run(self, exe, *args, cwd=None, debug="-all", extra_env=None, timeout=RUN_TIMEOUT):
        """Runs a program to its end; gives (exit code, standard output, standard error).

        The output goes through files, not pipes: a Wine process that the program starts
        on the way (the desktop's, for one) inherits them and outlives the program."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([self.loader, str(exe), *map(str, args)], cwd=cwd,
                                    env=self.env(debug, extra_env), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, start_new_session=True)
            try:
                code = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(timeout=10)
                pytest.fail(f"{Path(exe).name} {' '.join(map(str, args))} did not end within {timeout} s")
            out.seek(0)
            err.seek(0)
            return code, out.read().decode(errors="replace"), err.read().decode(errors="replace")


@pytest.fixture(scope="session")
def wine():
    loader = os.environ.get("KELVORIX_WINE") or "/usr/lib/wine/wine64"
    if not os.access(loader, os.X_OK):
        pytest.skip("no Wine loader (KELVORIX_WINE)")
    if not os.environ.get("WINEPREFIX"):
        pytest.skip("WINEPREFIX is not set (run through scripts/test-windows.sh)")
    if not os.environ.get("DISPLAY") or subprocess.run(
            ["xdpyinfo"], capture_output=True, timeout=10, env=tool_env()).returncode != 0:
        pytest.skip("no X display answers")
    return Wine(loader)


def built(variable):
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        pytest.skip(f"{variable} does not name a built file (run through ctest)")
    return Path(path)


@pytest.fixture(scope="session")
def program():
    return built("KELVORIX_EXE")


@pytest.fixture(scope="session")
def winprobe():
    return built("KELVORIX_WINPROBE")


@pytest.fixture(scope="session")
def mkmidi():
    path = os.environ.get("MKMIDI")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("MKMIDI does not name the fixture builder of a Linux build")
    return Path(path)


# ---------------------------------------------------------------- processes


class Started:
    """A Windows program running in the background, its standard error in a file."""

    def __init__(self, proc, stderr_path):
        self.proc = proc
        self.stderr_path = stderr_path

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=WAIT_TIMEOUT):
        """The exit code; fails the test when the program does not end in time."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pytest.fail(f"the program did not end within {timeout} s; its standard error:\n{self.stderr()}")

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


class Layout:
    """A host layout: the host's folder Games/Quest (or Games/`game`) with its executables,
    and the program with its music in its subfolder music, which is the working folder of
    every copy."""

    def __init__(self, root, wine, program, mkmidi_path, game="Quest"):
        self.wine = wine
        self.host = root / "Games" / game
        self.music = self.host / "music"
        self.music.mkdir(parents=True)
        self.exe = self.music / PROGRAM
        shutil.copy2(program, self.exe)
        # The program's synthesizer lies beside it, as in the ZIP.
        shutil.copy2(built("KELVORIX_FLUIDSYNTH_DLL"), self.music / "libfluidsynth-3.dll")
        self.mkmidi_path = mkmidi_path
        self.logs = root / "logs"
        self.logs.mkdir()
        self.started = []

    # -- files

    def midi(self, name="theme.mid", ms=60000):
        """A real MIDI file of one tone, `ms` long, beside the program."""
        if self.mkmidi_path is None:
            pytest.skip("MKMIDI does not name the fixture builder of a Linux build")
        path = self.music / name
        run_tool(str(self.mkmidi_path), "tone", str(path), "--ms", str(ms))
        return path

    # -- processes

    def start_exe(self, exe, *args, cwd=None, debug="-all", extra_env=None):
        stderr_path = self.logs / f"{len(self.started)}-{Path(exe).stem}.err"
        with open(stderr_path, "wb") as stderr:
            proc = subprocess.Popen([self.wine.loader, str(exe), *map(str, args)], cwd=cwd or self.music,
                                    env=self.wine.env(debug, extra_env), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True)
        started = Started(proc, stderr_path)
        self.started.append(started)
        return started

    def start_host(self, name="quest.exe"):
        """A host process: the stand-in sleeper copied into the host folder as `name`."""
        exe = self.host / name
        if not exe.exists():
            shutil.copy2(built("KELVORIX_SLEEPER"), exe)
        host = self.start_exe(exe, 600000, cwd=self.host)
        # Running once it shows in the process list.
        if not wait_until(lambda: name in self.process_names()):
            pytest.fail(f"the host {name} did not start")
        return host

    def start(self, *args, debug="-all", extra_env=None):
        """A copy of the program with these arguments (and these environment variables)."""
        return self.start_exe(self.exe, *args, debug=debug, extra_env=extra_env)

    def run(self, *args, debug="-all", timeout=RUN_TIMEOUT):
        """A copy of the program run to its end: (exit code, standard error)."""
        code, _, err = self.wine.run(self.exe, *args, cwd=self.music, debug=debug, timeout=timeout)
        return code, err

    def run_line(self, line, debug="-all", timeout=RUN_TIMEOUT):
        """A copy of the program started with exactly `line` after its own name on its
        command line: (exit code, standard error)."""
        code, _, err = self.wine.run(
            built("KELVORIX_LAUNCH"), int(timeout * 1000), cwd=self.music, debug=debug,
            extra_env={"KELVORIX_LAUNCH_LINE": f'"{windows_path(self.exe)}" {line}'}, timeout=timeout + 10)
        return code, err

    def end_all(self):
        for started in reversed(self.started):
            started.kill()

    # -- the Windows side

    def probe(self, *args):
        code, out, err = self.wine.run(built("KELVORIX_WINPROBE"), *args, cwd=self.music)
        if code != 0:
            pytest.fail(f"winprobe {' '.join(args)} failed ({code}): {err}")
        return [json.loads(line) for line in out.splitlines() if line.startswith("{")]

    def hold_open(self, path, ms=60000):
        """Another program holding `path` open for reading, letting others read and write it."""
        holder = self.start_exe(built("KELVORIX_WINPROBE"), "hold", windows_path(path), ms)
        if not wait_until(lambda: "held" in holder.stderr() or not holder.running()) or not holder.running():
            pytest.fail(f"winprobe could not hold {path} open: {holder.stderr()}")
        return holder

    def set_attributes(self, path, attributes):
        code, _, err = self.wine.run(built("KELVORIX_WINPROBE"), "attributes", windows_path(path),
                                     f"{attributes:x}", cwd=self.music)
        if code != 0:
            pytest.fail(f"winprobe could not set the attributes of {path}: {err}")

    def attributes(self, path):
        return self.probe("attributes", windows_path(path))[0]["attributes"]

    def screen_size(self):
        """(width, height) of the screen, as the program sees it."""
        screen = self.probe("screen")[0]
        return screen["width"], screen["height"]

    def process_names(self):
        return [entry["exe"].lower() for entry in self.probe("processes")]

    def windows(self, window_class=None, title=None):
        """The top-level windows of the display's Wine programs, in Z order."""
        found = self.probe("windows")
        if window_class is not None:
            found = [w for w in found if w["class"] == window_class]
        if title is not None:
            found = [w for w in found if w["title"] == title]
        return found

    def player_windows(self):
        return self.windows("KelvorixForm", PLAYER_CAPTION)


def make_layout(root, wine, program, game="Quest"):
    mkmidi_path = os.environ.get("MKMIDI")
    return Layout(root, wine, program,
                  Path(mkmidi_path) if mkmidi_path and os.access(mkmidi_path, os.X_OK) else None, game)


@pytest.fixture
def layout(tmp_path, wine, program):
    made = make_layout(tmp_path, wine, program)
    yield made
    made.end_all()


# ---------------------------------------------------------------- the X side


def x_windows_named(name):
    """The X windows whose name is `name` (Wine gives each managed window its title)."""
    out = run_tool("xdotool", "search", "--name", f"^{name}$", check=False)
    return [int(word) for word in out.split()]


def x_property(window, name):
    return run_tool("xprop", "-id", str(window), name, check=False)


def x_geometry(window):
    """(left, top, width, height) of an X window on the screen."""
    out = run_tool("xdotool", "getwindowgeometry", "--shell", str(window))
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def click_at(x, y):
    """A real press and release of the left button at a point of the screen (XTest)."""
    run_tool("xdotool", "mousemove", "--sync", str(x), str(y))
    time.sleep(0.2)
    run_tool("xdotool", "click", "1")


def press_key(window, key):
    """Activates an X window and types one key into it (XTest)."""
    run_tool("xdotool", "windowactivate", "--sync", str(window), check=False)
    time.sleep(0.3)
    run_tool("xdotool", "key", key)
