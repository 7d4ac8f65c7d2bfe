"""Fixtures of the end-to-end tests: the real kelvorix binary in a host layout, stand-in
hosts and copies, windows seen through the X tools, recordings of the sound output and
the sound server's volumes.

Run by CTest (tests/e2e/CMakeLists.txt), which sets KELVORIX_BINARY, TITLED_WINDOW and,
when the fixture tool is built, MKMIDI. The desktop and the sound server come from
scripts/testenv.sh; tests that need one of them are skipped when it does not answer.
"""

import array
import dataclasses
import functools
import math
import os
import re
import secrets
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e_common"))
import e2e_tools  # noqa: E402  (found through the path above)
from e2e_tools import tool_env  # noqa: E402,F401  (the tests import it from here)

# Bound of one run of the program unless a test gives its own.
RUN_TIMEOUT = 20.0
# Bound of every wait for a window, a process or a server.
WAIT_TIMEOUT = 10.0
# Bounds that time the program itself grow by this factor where its build is slower by design:
# scripts/test-sanitize.sh sets it for the sanitized build, whose start and end (the leak
# check over the whole heap) take up to twice as long on a loaded machine.
TIME_FACTOR = float(os.environ.get("KELVORIX_TEST_TIME_FACTOR", "1"))
# The small General MIDI SoundFont the tests play with: quick to load.
TEST_SOUNDFONT = Path("/usr/share/sounds/sf2/TimGM6mb.sf2")
# The name every copy of the program runs under in a layout.
PROGRAM_NAME = "kelvorix"
# The null sink that scripts/testenv.sh makes the default output.
TEST_SINK = "out"


# ---------------------------------------------------------------- tools


def run_tool(*argv, timeout=WAIT_TIMEOUT, check=True):
    """Runs a helper tool with a bound; returns its standard output as text."""
    return e2e_tools.run_tool(*argv, timeout=timeout, check=check)


def answers(*argv):
    try:
        return (
            subprocess.run(
                argv,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                timeout=5,
                env=tool_env(),
            ).returncode
            == 0
        )
    except (OSError, subprocess.TimeoutExpired):
        return False


@functools.lru_cache(maxsize=None)
def display_answers():
    return bool(os.environ.get("DISPLAY")) and answers("xdpyinfo")


@functools.lru_cache(maxsize=None)
def sink_answers():
    if not answers("pactl", "info"):
        return False
    try:
        sinks = subprocess.run(
            ["pactl", "list", "short", "sinks"], capture_output=True, timeout=5, env=tool_env()
        ).stdout.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return False
    return any(line.split("\t")[1:2] == [TEST_SINK] for line in sinks.splitlines())


def wait_until(predicate, timeout=WAIT_TIMEOUT, interval=0.05):
    """Polls predicate until it gives a true value (returned) or timeout passes (None)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


# ---------------------------------------------------------------- skips


def built_program(variable, what):
    """The executable that the environment variable names, or a skip."""
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"{variable} does not name {what}")
    return Path(path)


@pytest.fixture(scope="session")
def kelvorix_binary():
    return built_program("KELVORIX_BINARY", "the built program (run through ctest)")


def sanitized(binary):
    """Whether the program is the build with AddressSanitizer."""
    return b"__asan_init" in binary.read_bytes()


@pytest.fixture(scope="session")
def titled_window_binary():
    return built_program("TITLED_WINDOW", "the built helper (run through ctest)")


@pytest.fixture(scope="session")
def mkmidi():
    """The MIDI fixture builder, when it is built."""
    return built_program("MKMIDI", "the fixture builder")


def make_midi(mkmidi, path, kind, *options):
    """Writes a MIDI fixture with the builder: make_midi(mkmidi, path, "tone", "--ms", "5000")."""
    run_tool(str(mkmidi), kind, str(path), *map(str, options))
    return Path(path)


@pytest.fixture
def display():
    """Skips the test unless an X display answers (scripts/testenv.sh start)."""
    if not display_answers():
        pytest.skip("no X display answers (DISPLAY unset or server down)")
    return os.environ["DISPLAY"]


@pytest.fixture
def sound_server():
    """Skips the test unless the test sound server with its null sink answers."""
    if not sink_answers():
        pytest.skip(f"no sound server with the sink {TEST_SINK!r} answers")
    return TEST_SINK


# ---------------------------------------------------------------- processes


class Processes:
    """Every process a test starts; all are ended when the test ends."""

    def __init__(self):
        self.started = []

    def start(self, argv, executable=None, cwd=None, env=None, stdin=subprocess.DEVNULL,
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=None, pass_fds=()):
        proc = subprocess.Popen(
            argv,
            executable=executable,
            cwd=cwd,
            env=env,
            stdin=stdin,
            stdout=stdout,
            stderr=stderr,
            start_new_session=True,
            preexec_fn=preexec_fn,
            pass_fds=pass_fds,
        )
        self.started.append(proc)
        return proc

    def end_all(self):
        for proc in self.started:
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            for stream in (proc.stdout, proc.stderr):
                if stream:
                    stream.close()


@pytest.fixture
def procs():
    registry = Processes()
    yield registry
    registry.end_all()


def command_line(pid):
    """The argument vector of a running process, or None when it has ended."""
    try:
        raw = Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return None
    return raw.split(b"\0")[:-1] if raw else []


def wait_exit(proc, timeout, what="process"):
    """Waits for proc to end; fails the test when it is still running after timeout."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{what} still runs after {timeout} s")


def still_running_after(proc, seconds):
    """True when proc has not ended within seconds."""
    try:
        proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return True
    return False


def read_line(proc, timeout=WAIT_TIMEOUT):
    """The next line of proc's standard output, within timeout."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        pytest.fail(f"no output from process {proc.pid} within {timeout} s")
    return proc.stdout.readline().decode(errors="replace").rstrip("\n")


# ---------------------------------------------------------------- the host layout


@dataclasses.dataclass
class Result:
    returncode: int
    stdout: bytes
    stderr: bytes
    seconds: float

    @property
    def err(self):
        return self.stderr.decode(errors="replace")


class Layout:
    """A host folder with its executable and the subfolder music, in which a copy of the
    program lies: the setting in which a host starts the program.

    The host executable is quest.exe with a mark of its own ("quest-1a2b3c.exe"): any
    process of that name on the machine is a host, so a stand-in host of another test run
    at the same time must not count as this layout's."""

    def __init__(self, root, binary, procs, host_name=None, program_name=PROGRAM_NAME):
        self.root = Path(root)
        self.host_dir = self.root / "quest"
        self.music_dir = self.host_dir / "music"
        self.music_dir.mkdir(parents=True)
        self.host_name = host_name or f"quest-{secrets.token_hex(3)}.exe"
        self.host_exe = self.host_dir / self.host_name
        self.host_exe.write_bytes(b"MZ stand-in host executable\n")
        self.exe = self.music_dir / program_name
        shutil.copy2(binary, self.exe)
        self.procs = procs

    def beside(self, name, data=b""):
        """Puts a file beside the program's executable."""
        path = self.music_dir / name
        path.write_bytes(data)
        return path

    def start_host(self, seconds=30, name=None):
        """A stand-in host: a process whose command line starts with name (the host
        executable's name unless given), run from the host folder, as
        `exec -a quest.exe sleep N` would be."""
        name = name or self.host_name
        proc = self.procs.start([name, str(seconds)], executable=shutil.which("sleep"),
                                cwd=self.host_dir)
        if not wait_until(lambda: command_line(proc.pid) == [os.fsencode(name), str(seconds).encode()],
                          timeout=WAIT_TIMEOUT):
            pytest.fail("the stand-in host did not start")
        return proc

    def env(self, overrides=None, display=True):
        env = dict(os.environ)
        if TEST_SOUNDFONT.exists():
            env.setdefault("KELVORIX_SOUNDFONT", str(TEST_SOUNDFONT))
        if not display:
            env.pop("DISPLAY", None)
        for key, value in (overrides or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def argv(self, args):
        return [os.fsencode(self.exe)] + [a if isinstance(a, bytes) else os.fsencode(a) for a in args]

    def run(self, *args, cwd=None, env=None, display=True, timeout=RUN_TIMEOUT, preexec_fn=None):
        """Runs the program to its end, from the music folder unless cwd is given. Fails the
        test, after killing it, when it is still running after timeout."""
        started = time.monotonic()
        proc = self.procs.start(self.argv(args), cwd=cwd or self.music_dir,
                                env=self.env(env, display), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            out, err = proc.communicate(timeout=5)
            pytest.fail(f"kelvorix {list(args)} still ran after {timeout} s; stderr: "
                        f"{err.decode(errors='replace')}")
        return Result(proc.returncode, out, err, time.monotonic() - started)

    def spawn(self, *args, cwd=None, env=None, display=True):
        """Starts the program in the background; the test ends it or waits for it."""
        return self.procs.start(self.argv(args), cwd=cwd or self.music_dir,
                                env=self.env(env, display), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)


@pytest.fixture
def layout(tmp_path, kelvorix_binary, procs):
    return Layout(tmp_path, kelvorix_binary, procs)


def start_copy(procs, titled_window_binary, title="Kelvorix", mapped=False, timeout=10.0,
               name=PROGRAM_NAME):
    """A stand-in for another running copy: a process named like the program that owns a
    window with the given title. It exits 0 when it receives the quit message, 3 when
    timeout passes first. Returns once its window exists."""
    proc = procs.start([name, title, "mapped" if mapped else "unmapped", str(timeout)],
                       executable=str(titled_window_binary), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    line = read_line(proc)
    if line != "ready":
        pytest.fail(f"titled_window said {line!r} instead of 'ready'")
    return proc


def start_windowless_copy(procs, seconds=30, name=PROGRAM_NAME):
    """A process named like the program that owns no window."""
    proc = procs.start([name, str(seconds)], executable=shutil.which("sleep"))
    if not wait_until(lambda: command_line(proc.pid) == [name.encode(), str(seconds).encode()]):
        pytest.fail("the windowless stand-in did not start")
    return proc


# ---------------------------------------------------------------- windows


WINDOW_LINE = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)":', re.MULTILINE)


def windows_titled(title):
    """Ids of every window (root children and the clients under them, mapped or not)
    whose WM_NAME is title."""
    tree = run_tool("xwininfo", "-root", "-tree")
    return [int(wid, 16) for wid, name in WINDOW_LINE.findall(tree) if name == title]


def managed_windows():
    """The window manager's client list as (id, desktop, title)."""
    rows = []
    for line in run_tool("wmctrl", "-l").splitlines():
        parts = line.split(None, 3)
        if len(parts) >= 3:
            rows.append((int(parts[0], 16), parts[1], parts[3] if len(parts) == 4 else ""))
    return rows


def wait_for_window(title, timeout=WAIT_TIMEOUT):
    ids = wait_until(lambda: windows_titled(title), timeout=timeout)
    if not ids:
        pytest.fail(f"no window titled {title!r} within {timeout} s")
    return ids


def window_property(window, name):
    """xprop's text for one property of a window."""
    return run_tool("xprop", "-id", hex(window), name).strip()


# ---------------------------------------------------------------- sound server


VOLUME_VALUE = re.compile(r"(\d+)\s*/\s*\d+%")


def sink_volume(sink=TEST_SINK):
    """The channel volumes of a sink, in the server's units (65536 is 100 %)."""
    return [int(v) for v in VOLUME_VALUE.findall(run_tool("pactl", "get-sink-volume", sink))]


def set_sink_volume(value, sink=TEST_SINK):
    run_tool("pactl", "set-sink-volume", sink, str(value))


def sink_inputs():
    """The playing streams: a list of dicts with index, volume (channel values) and
    properties (application.name, application.process.id, ...)."""
    streams = []
    current = None
    for line in run_tool("pactl", "list", "sink-inputs").splitlines():
        head = re.match(r"^Sink Input #(\d+)", line)
        if head:
            current = {"index": int(head.group(1)), "volume": [], "properties": {}}
            streams.append(current)
            continue
        if current is None:
            continue
        stripped = line.strip()
        if stripped.startswith("Volume:"):
            current["volume"] = [int(v) for v in VOLUME_VALUE.findall(stripped)]
        prop = re.match(r'^([\w.\-]+) = "(.*)"$', stripped)
        if prop:
            current["properties"][prop.group(1)] = prop.group(2)
    return streams


def stream_of(pid):
    """The playing stream of the process pid (as sink_inputs gives it), or None."""
    found = [s for s in sink_inputs() if s["properties"].get("application.process.id") == str(pid)]
    return found[0] if found else None


def wait_for_stream(program, timeout=WAIT_TIMEOUT):
    """The stream of a started program once the sound server has it; fails the test when
    the program ends first or none comes within timeout."""
    stream = wait_until(lambda: stream_of(program.pid) or program.poll() is not None, timeout=timeout)
    if not isinstance(stream, dict):
        ended = program.poll()
        err = program.stderr.read().decode(errors="replace") if ended is not None and program.stderr else ""
        pytest.fail(f"no stream of process {program.pid} (exit {ended}): {err}")
    return stream


def server_scale(channel_value):
    """A 16-bit channel value (0xFFFF is full) on the sound server's scale (65536 is full)."""
    return channel_value * 65536 / 65535


@pytest.fixture
def sink_volume_kept(sound_server):
    """Gives the test sink back its volume after the test."""
    before = sink_volume()
    yield
    if before:
        set_sink_volume(before[0])


class Recording:
    """The test sink's output recorded into a WAV file while it runs. The recording's
    time runs with the clock from its start (the `started` time): an idle null sink
    renders nothing, so a stream of silence keeps it rendering for as long as this
    records."""

    FORMAT = ["--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20"]

    def __init__(self, procs, path, sink=TEST_SINK):
        self.path = Path(path)
        zeros = open("/dev/zero", "rb")
        try:
            self.keeper = procs.start(["pacat", "--playback", "--raw", "-d", sink,
                                       "--client-name=kelvorix-test-keeper", *self.FORMAT],
                                      env=tool_env(), stdin=zeros)
        finally:
            zeros.close()
        if not wait_until(lambda: any(s["properties"].get("application.process.id") == str(self.keeper.pid)
                                      for s in sink_inputs())):
            pytest.fail("the silence stream did not start")
        self.proc = procs.start(["parecord", "-d", f"{sink}.monitor", "--file-format=wav",
                                 *self.FORMAT, str(self.path)], env=tool_env())
        if not wait_until(lambda: self.path.exists() and self.path.stat().st_size > 44):
            self.stop()
            pytest.fail("parecord recorded nothing")
        self.started = time.monotonic()

    def stop(self):
        """Ends the recording (parecord completes the file's header on SIGINT) and gives it."""
        for proc, sig in ((self.proc, signal.SIGINT), (self.keeper, signal.SIGTERM)):
            if proc.poll() is None:
                proc.send_signal(sig)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=5)
        return read_wav(self.path)


@pytest.fixture
def record(procs, tmp_path, sound_server):
    """record() starts a recording of the test sink; .stop() gives its Wav."""
    recordings = []

    def start(name="recording.wav"):
        rec = Recording(procs, tmp_path / name)
        recordings.append(rec)
        return rec

    yield start
    for rec in recordings:
        rec.stop()


# ---------------------------------------------------------------- WAV analysis


@dataclasses.dataclass
class Wav:
    rate: int
    channels: int
    samples: array.array  # 16-bit samples, channels interleaved

    @property
    def milliseconds(self):
        return 1000.0 * len(self.samples) / (self.rate * self.channels)

    def rms(self, window_ms=50):
        """RMS level (0 to 1) of each window of window_ms, all channels together."""
        step = max(1, int(self.rate * window_ms / 1000)) * self.channels
        levels = []
        for start in range(0, len(self.samples) - step + 1, step):
            chunk = self.samples[start:start + step]
            levels.append(math.sqrt(sum(s * s for s in chunk) / len(chunk)) / 32768.0)
        return levels


def read_wav(path):
    """Reads a 16-bit PCM WAV file, also one whose writer has not completed the sizes in
    its header yet (the data then runs to the end of the file)."""
    data = Path(path).read_bytes()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is no WAV file")
    pos = 12
    rate = channels = bits = None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = pos + 8
        if tag == b"fmt ":
            fmt_tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", data[body:body + 16])
            if fmt_tag not in (1, 0xFFFE) or bits != 16:
                raise ValueError(f"{path}: not 16-bit PCM (format {fmt_tag}, {bits} bits)")
        elif tag == b"data":
            if channels is None:
                raise ValueError(f"{path}: data before fmt")
            end = len(data) if size in (0, 0xFFFFFFFF) else min(len(data), body + size)
            end -= (end - body) % (2 * channels)
            samples = array.array("h")
            samples.frombytes(data[body:end])
            if sys.byteorder != "little":
                samples.byteswap()
            return Wav(rate, channels, samples)
        pos = body + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


SILENCE = 1e-3  # RMS below this (about -60 dBFS) counts as silence


def sound_spans(levels, window_ms=50, threshold=SILENCE, min_gap_ms=200):
    """The stretches with sound as (start_ms, end_ms), from RMS levels of window_ms; gaps
    shorter than min_gap_ms (a rest between two notes) do not split a stretch."""
    spans = []
    for i, level in enumerate(levels):
        if level < threshold:
            continue
        start, end = i * window_ms, (i + 1) * window_ms
        if spans and start - spans[-1][1] < min_gap_ms:
            spans[-1] = (spans[-1][0], end)
        else:
            spans.append((start, end))
    return spans


def silent_between(levels, start_ms, end_ms, window_ms=50, threshold=SILENCE):
    """True when every whole window between start_ms and end_ms is silent."""
    first, last = math.ceil(start_ms / window_ms), int(end_ms // window_ms)
    return all(level < threshold for level in levels[first:last])


def onsets(levels, window_ms=10, threshold=3e-3, min_silence_ms=150):
    """The times (ms) at which sound starts after at least min_silence_ms of silence, from
    RMS levels of window_ms: the beginnings of the notes of a fixture whose notes are apart."""
    found = []
    quiet_ms = min_silence_ms  # the recording's start counts as after silence
    for i, level in enumerate(levels):
        if level < threshold:
            quiet_ms += window_ms
            continue
        if quiet_ms >= min_silence_ms:
            found.append(i * window_ms)
        quiet_ms = 0
    return found


# ---------------------------------------------------------------- the program's processes


def cpu_seconds(pid):
    """User and system CPU time of a running process so far, in seconds (None once it ended)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The command name in parentheses may hold blanks: the fields follow its last ")".
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds):
    """The share of one processor (0 to 1, more with threads) that pid used over seconds."""
    before, started = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    after, ended = cpu_seconds(pid), time.monotonic()
    if before is None or after is None:
        return None
    return (after - before) / (ended - started)


def wait_exit_timed(proc, timeout, what="process"):
    """Waits for proc to end as wait_exit does; gives (exit code, monotonic time it was seen
    ended). The poll is fine-grained, so that the time is close to the real end."""
    deadline = time.monotonic() + timeout
    while True:
        code = proc.poll()
        if code is not None:
            return code, time.monotonic()
        if time.monotonic() >= deadline:
            pytest.fail(f"{what} still runs after {timeout} s")
        time.sleep(0.005)


def error_lines(text, caption="Kelvorix"):
    """The lines of standard error that are error boxes of the given caption."""
    return [line for line in text.splitlines() if line.startswith(caption + ": ")]


# ---------------------------------------------------------------- the program's windows


def windows_of(pid):
    """Every window (mapped or not) that the process pid marks as its own (_NET_WM_PID)."""
    # xdotool exits with 1 when it finds none.
    return [int(w) for w in run_tool("xdotool", "search", "--pid", str(pid), check=False).split()]


@dataclasses.dataclass
class WindowInfo:
    id: int
    x: int  # absolute, on the screen
    y: int
    width: int
    height: int
    map_state: str  # IsViewable, IsUnMapped or IsUnviewable

    @property
    def viewable(self):
        return self.map_state == "IsViewable"


def window_info(window):
    """Geometry and map state of a window (xwininfo), or None when it no longer exists."""
    text = run_tool("xwininfo", "-id", hex(window), check=False)

    def field(name):
        match = re.search(rf"^\s*{name}:\s*(\S+)", text, re.MULTILINE)
        return match.group(1) if match else None

    x, y, w, h, state = (field(n) for n in ("Absolute upper-left X", "Absolute upper-left Y",
                                            "Width", "Height", "Map State"))
    if None in (x, y, w, h, state):
        return None
    return WindowInfo(window, int(x), int(y), int(w), int(h), state)


def viewable_windows_of(pid):
    """The windows of pid that are mapped and visible now."""
    infos = (window_info(w) for w in windows_of(pid))
    return [info for info in infos if info and info.viewable]


def wm_state(window):
    """ICCCM WM_STATE of a client window: "Normal", "Iconic", "Withdrawn" or None."""
    match = re.search(r"window state: (\w+)", window_property(window, "WM_STATE"))
    return match.group(1) if match else None


def net_wm_state(window):
    """The atoms of a window's _NET_WM_STATE."""
    text = window_property(window, "_NET_WM_STATE")
    if "=" not in text:
        return []
    return [atom.strip() for atom in text.split("=", 1)[1].split(",") if atom.strip()]


def taskbar_entries():
    """The window manager's clients that a taskbar shows: (id, title) of each client in the
    client list without _NET_WM_STATE_SKIP_TASKBAR."""
    return [(wid, title) for wid, _, title in managed_windows()
            if "_NET_WM_STATE_SKIP_TASKBAR" not in net_wm_state(wid)]


def screen_size():
    match = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", run_tool("xdpyinfo"))
    return int(match.group(1)), int(match.group(2))


class Pointer:
    """Clicks with the real pointer (xdotool, through XTest). Two clicks on the same spot
    closer together than a double click would make one; every click here waits until the
    double-click time has passed since the one before, unless it is meant as a double click."""

    DOUBLE_CLICK_GAP = 0.7  # seconds: longer than any double-click time

    def __init__(self):
        self.last = 0.0

    def click(self, x, y, repeat=1):
        pause = self.last + self.DOUBLE_CLICK_GAP - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        # One connection: the X server takes the move before the button. (mousemove --sync
        # can wait for ever when the pointer already stands there.)
        run_tool("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat),
                 "--delay", "80", "1")
        self.last = time.monotonic()

    def park(self):
        """Moves the pointer to the screen's corner, away from every window of a test."""
        run_tool("xdotool", "mousemove", "0", "0")


@pytest.fixture
def pointer(display):
    p = Pointer()
    p.park()
    return p


def end_host(host):
    """Ends a stand-in host; gives the monotonic time at which it had ended."""
    host.terminate()
    host.wait(timeout=5)
    return time.monotonic()


def press_key(window, key):
    """Presses and releases key (XTest) with the focus on window. Press and release are two
    separate runs of xdotool: a window that goes away on the press (a box closed by
    Return) must not leave the key held down in the X server."""
    run_tool("xdotool", "windowfocus", "--sync", str(window))
    try:
        run_tool("xdotool", "keydown", key)
    finally:
        run_tool("xdotool", "keyup", key)
