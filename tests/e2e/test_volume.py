"""The output volumes of the real binary on the test sound server. The wave volume (argument
2) reaches the game's own sound by default: the streams of the running host processes, those
playing at the start and those a host opens later, and nothing else of the desktop; with
wave = system the system's output (the default sink "out"), with wave = off nothing. The MIDI
volume (argument 3) reaches the music stream, at once for a copy that plays, remembered for
the copies that start later, set on the stream itself when it opens, and as the server's gain
on a WAV file; and nothing at all changes without a sound server."""

import os
import re
import secrets
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import (TEST_SINK, make_midi, read_wav, run_tool, server_scale, set_sink_volume, sink_inputs, sink_volume,
                      stream_of, wait_exit, wait_for_stream, wait_until)
from test_faults import private_pulse  # noqa: F401 (a fixture)

# The wave volume on the default sink, as before the game's own streams were its target.
SYSTEM = {"KELVORIX_WAVE": "system"}

# Argument 2 and the channel value that the sink gets: the 8-bit level times 257.
WAVE_CASES = [
    # (argument, channel value)
    ("0", 0),
    ("1", 3 * 257),
    ("10", 26 * 257),
    ("30", 76 * 257),
    ("40", 102 * 257),
    ("-40", 102 * 257),
    ("50", 128 * 257),
    ("70", 178 * 257),
    ("80", 204 * 257),
    ("90", 230 * 257),
    ("99", 252 * 257),
    ("100", 0xFFFF),
    ("250", 0xFFFF),
    ("$80000000", 0xFFFF),  # the most negative 32-bit value
    ("$28", 102 * 257),  # hexadecimal 40
]

# Argument 3 and the channel value of the music: c * 65280 div 100.
MIDI_CASES = [
    ("0", 0),
    ("1", 652),
    ("2", 1305),
    ("10", 6528),
    ("40", 26112),
    ("-40", 26112),
    ("50", 32640),
    ("60", 0x9900),
    ("70", 45696),
    ("99", 64627),
    ("100", 0xFF00),
    ("250", 0xFF00),
    ("$80000000", 0xFF00),
    ("$FFFFFFC4", 39168),  # -60
]


def assert_on_server_scale(volumes, channel_value, what):
    assert volumes, f"no volume read for {what}"
    for v in volumes:
        assert abs(v - server_scale(channel_value)) <= 1, \
            f"{what}: {volumes} on the server's scale, expected about {server_scale(channel_value):.0f}"


def nil(layout, *args, **kwargs):
    """Runs the volume-only mode to its end, which comes at once."""
    result = layout.run("nil", *args, display=False, timeout=10, **kwargs)
    assert result.returncode == 0, result.err
    assert result.err == ""
    return result


class Copies:
    """Playing copies of one layout, each heard through the sound server."""

    def __init__(self, layout, mkmidi):
        self.layout = layout
        make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
        layout.start_host(seconds=120)

    def start(self, *volumes, env=None):
        program = self.layout.spawn("theme.mid", *(volumes or ("nil", "nil")),
                                    env={"KELVORIX_AUDIO": None, **(env or {})})
        wait_for_stream(program)
        return program


@pytest.fixture
def copies(layout, mkmidi, sound_server):
    return Copies(layout, mkmidi)


# ---------------------------------------------------------------- the system's output


@pytest.mark.parametrize("argument,channel", WAVE_CASES, ids=[c[0] for c in WAVE_CASES])
def test_argument_2_sets_the_default_sink(layout, sink_volume_kept, argument, channel):
    set_sink_volume(12345)
    nil(layout, argument, env=SYSTEM)
    assert_on_server_scale(sink_volume(), channel, f"the sink after nil {argument}")


@pytest.mark.parametrize("args", [["nil"], ["nil", "nil"], ["nil", "", "50"]],
                         ids=["no-argument-2", "nil", "empty-element-then-3"])
def test_nil_or_missing_argument_2_leaves_the_sink(layout, sink_volume_kept, args):
    # An empty element gives no argument: "nil", "", "50" is "nil" "50", which sets the sink.
    set_sink_volume(12345)
    nil(layout, *args[1:], env=SYSTEM)
    expected = 128 * 257 if args[-1] == "50" else None
    if expected is None:
        assert sink_volume() == [12345, 12345]
    else:
        assert_on_server_scale(sink_volume(), expected, "the sink after nil '' 50")


def own_client_index():
    """The index the sound server gave pactl's own connection; it counts every connection so far."""
    for line in run_tool("pactl", "list", "short", "clients").splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[2] == "pactl":
            return int(fields[0])
    raise AssertionError("pactl did not list itself")


def test_nil_50_50_sets_both_volumes_through_one_connection(layout, sink_volume_kept):
    set_sink_volume(12345)
    before = own_client_index()
    nil(layout, "50", "50", env=SYSTEM)
    after = own_client_index()
    assert_on_server_scale(sink_volume(), 128 * 257, "the sink after nil 50 50")
    # The indexes between the two pactl runs went to the program's connections.
    assert after - before - 1 == 1, f"{after - before - 1} connections for nil 50 50"


# ---------------------------------------------------------------- the music


def test_nil_40_60_sets_the_sink_and_the_music_of_later_copies(layout, copies, sink_volume_kept):
    nil(layout, "40", "60", env=SYSTEM)
    assert_on_server_scale(sink_volume(), 102 * 257, "the sink after nil 40 60")
    assert sink_volume() == [26214, 26214]
    program = copies.start()
    assert_on_server_scale(stream_of(program.pid)["volume"], 0x9900, "a later copy's stream")


def test_nil_changes_the_music_of_the_playing_copy_at_once(layout, copies):
    nil(layout, "nil", "100")
    program = copies.start()
    assert_on_server_scale(stream_of(program.pid)["volume"], 0xFF00, "the stream at start")
    def stream_at(channel):
        stream = stream_of(program.pid)
        return stream and all(abs(v - server_scale(channel)) <= 1 for v in stream["volume"])

    mismatches = []
    for argument, channel in MIDI_CASES:
        # From another value first, so that each case is seen to change the stream.
        reset = "1" if channel != 652 else "2"
        nil(layout, "nil", reset)
        assert wait_until(lambda: stream_at(652 if reset == "1" else 1305), timeout=2), stream_of(program.pid)
        nil(layout, "nil", argument)
        if not wait_until(lambda: stream_at(channel), timeout=2):
            mismatches.append((argument, channel, stream_of(program.pid)["volume"]))
    assert not mismatches, f"(argument, channel value, stream volumes): {mismatches}"
    assert program.poll() is None, "the playing copy ended"


def test_copy_started_after_a_change_plays_at_the_remembered_volume(layout, copies, display):
    nil(layout, "nil", "70")
    first = copies.start()
    nil(layout, "nil", "50")
    assert wait_until(lambda: all(abs(v - server_scale(32640)) <= 1 for v in stream_of(first.pid)["volume"]),
                      timeout=2), stream_of(first.pid)
    # The next copy ends the first one and starts at the volume it was left at.
    second = copies.start()
    assert wait_exit(first, 5, "the first copy after the second started") == 0
    assert_on_server_scale(stream_of(second.pid)["volume"], 32640, "the second copy's stream")


def test_file_and_host_with_80_70_set_both_volumes(layout, copies, sink_volume_kept):
    set_sink_volume(12345)
    program = copies.start("80", "70", env=SYSTEM)
    assert_on_server_scale(sink_volume(), 204 * 257, "the sink")
    assert_on_server_scale(stream_of(program.pid)["volume"], 45696, "the music stream")


# ---------------------------------------------------------------- without a sound server


@pytest.fixture
def unreachable(tmp_path):
    """Environments in which no sound server answers, by kind."""
    empty = tmp_path / "runtime"
    empty.mkdir(mode=0o700)
    return {
        "missing-socket": {"PULSE_SERVER": f"unix:{tmp_path / 'no-such-socket'}"},
        "empty-runtime-dir": {"PULSE_SERVER": None, "XDG_RUNTIME_DIR": str(empty)},
    }


@pytest.mark.parametrize("wave", ["system", "host"])
@pytest.mark.parametrize("kind", ["missing-socket", "empty-runtime-dir"])
def test_nil_without_a_sound_server_changes_nothing_and_ends(
        layout, copies, sink_volume_kept, unreachable, kind, wave):
    nil(layout, "nil", "50")  # the remembered music volume, through the server
    set_sink_volume(12345)
    started = time.monotonic()
    result = nil(layout, "40", "60", env={"KELVORIX_WAVE": wave, **unreachable[kind]})
    print(f"\nnil 40 60 without a sound server ({kind}, wave = {wave}): "
          f"{1000 * (time.monotonic() - started):.0f} ms")
    assert sink_volume() == [12345, 12345]
    program = copies.start()
    assert_on_server_scale(stream_of(program.pid)["volume"], 32640, "the music after the failed nil")
    assert result.err == ""


# ---------------------------------------------------------------- the game's own sound


def start_host_stream(layout, name=None, client=None):
    """A stand-in host that plays a stream of its own: pacat started under the host
    executable's name (as `exec -a quest.exe pacat` would), from the host folder, playing
    silence. Waits until the server has its stream. Each stream has a client name of its
    own: the server remembers a stream's volume by that name, and a stream that still
    plays when a test gives the sink its volume back may store it again."""
    name = name or layout.host_name
    client = client or f"Quest-{secrets.token_hex(4)}"
    stdin = open("/dev/zero", "rb")
    try:
        proc = layout.procs.start([name, "--raw", "--playback", f"--client-name={client}"],
                                  executable=shutil.which("pacat"), cwd=layout.host_dir, stdin=stdin)
    finally:
        stdin.close()
    if not wait_until(lambda: stream_of(proc.pid), timeout=10):
        pytest.fail("the stand-in host's stream did not show")
    return proc


def stream_level(proc):
    stream = stream_of(proc.pid)
    return stream["volume"] if stream else None


def at_level(proc, channel):
    volumes = stream_level(proc)
    return bool(volumes) and all(abs(v - server_scale(channel)) <= 1 for v in volumes)


@pytest.fixture
def host_streams(layout, mkmidi, sound_server, sink_volume_kept):
    """theme.mid beside the program, the sink at a volume of its own, and a way to start
    stand-in hosts with streams."""
    if not shutil.which("pacat"):
        pytest.skip("pacat is not installed")
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    set_sink_volume(12345)
    return lambda **kwargs: start_host_stream(layout, **kwargs)


@pytest.mark.parametrize("argument,channel", [("50", 128 * 257), ("30", 76 * 257), ("0", 0),
                                              ("100", 0xFFFF)], ids=["50", "30", "0", "100"])
def test_nil_sets_the_hosts_stream_and_leaves_the_sink(layout, host_streams, argument, channel):
    host = host_streams()
    bystander = start_host_stream(layout, name="browser")  # not a host's executable
    nil(layout, argument)
    # Set before the volume-only run ended.
    assert at_level(host, channel), stream_level(host)
    assert stream_level(bystander) == [65536, 65536]
    assert sink_volume() == [12345, 12345]


def test_nil_with_no_host_stream_changes_nothing(layout, host_streams):
    bystander = start_host_stream(layout, name="browser")
    result = nil(layout, "40")
    assert result.err == ""
    assert stream_level(bystander) == [65536, 65536]
    assert sink_volume() == [12345, 12345]


def test_a_playing_copy_sets_the_streams_the_host_opens_later(layout, host_streams):
    first = host_streams()
    program = layout.spawn("theme.mid", "40", "nil", env={"KELVORIX_AUDIO": None})
    music = wait_for_stream(program)
    assert at_level(first, 102 * 257), stream_level(first)
    # The game opens another stream while the music plays.
    later = host_streams()
    assert wait_until(lambda: at_level(later, 102 * 257), timeout=5), stream_level(later)
    # Nothing else changed: not the music, not the sink.
    assert music["volume"] == stream_of(program.pid)["volume"]
    assert sink_volume() == [12345, 12345]
    # The game ends: so does the program, and the sink is as it was.
    for host in (first, later):
        host.terminate()
        host.wait(timeout=5)
    assert wait_exit(program, 10, "the program after its host ended") == 0
    assert sink_volume() == [12345, 12345]


def test_the_games_next_start_does_not_inherit_the_wave_volume(layout, host_streams):
    client = f"Quest-{secrets.token_hex(4)}"
    host = host_streams(client=client)
    nil(layout, "30")
    assert at_level(host, 76 * 257), stream_level(host)
    host.terminate()
    host.wait(timeout=5)
    # The game starts again without the program: its stream is where it would have been.
    again = start_host_stream(layout, name="quest-later", client=client)
    assert stream_level(again) == [65536, 65536]


def test_wave_off_leaves_every_volume(layout, host_streams):
    host = host_streams()
    nil(layout, "40", env={"KELVORIX_WAVE": "off"})
    assert stream_level(host) == [65536, 65536]
    assert sink_volume() == [12345, 12345]


def test_the_wave_setting_in_the_settings_file(layout, host_streams):
    host = host_streams()
    layout.beside("kelvorix.conf", b"wave = system\n")
    nil(layout, "40")
    assert_on_server_scale(sink_volume(), 102 * 257, "the sink under wave = system")
    assert stream_level(host) == [65536, 65536]


def test_a_bad_wave_setting_warns_once_and_targets_the_host(layout, host_streams):
    host = host_streams()
    result = layout.run("nil", "40", display=False, timeout=10, env={"KELVORIX_WAVE": "loud"})
    assert result.returncode == 0
    assert result.err == ('kelvorix: the wave setting "loud" is none of host, system and off; '
                          "the wave volume goes to the game's own sound\n")
    assert at_level(host, 102 * 257), stream_level(host)
    assert sink_volume() == [12345, 12345]


# ---------------------------------------------------------------- the music's own volume


def test_a_server_without_stream_memory_plays_the_music_at_the_midi_volume(layout, mkmidi, private_pulse):
    # The private server loads no module-stream-restore: it remembers no stream's volume.
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
    modules = subprocess.run(["pactl", "list", "short", "modules"], capture_output=True, timeout=5,
                             env=private_pulse.tool_env()).stdout.decode()
    assert "module-stream-restore" not in modules
    layout.start_host(seconds=60)
    program = layout.spawn("theme.mid", "nil", "50", display=False,
                           env={"KELVORIX_AUDIO": None, **private_pulse.env})

    def music():
        out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, timeout=5,
                             env={**private_pulse.tool_env(), "LC_ALL": "C"}).stdout.decode()
        return [int(v) for line in out.splitlines() if line.strip().startswith("Volume:")
                for v in re.findall(r"(\d+) /", line)]

    volumes = wait_until(lambda: music() or program.poll() is not None, timeout=10)
    assert isinstance(volumes, list), program.stderr.read().decode(errors="replace")
    assert volumes and all(abs(v - server_scale(32640)) <= 1 for v in volumes), volumes


def linear(channel_value):
    """The gain of the sound server at a 16-bit channel value: the cube of its share of full."""
    share = round(server_scale(channel_value)) / 65536
    return share ** 3


def test_a_wav_file_holds_the_gain_of_the_midi_volume(layout, mkmidi, tmp_path):
    make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "2000")
    layout.start_host(seconds=60)
    peaks = {}
    for argument in ("100", "50"):
        out = tmp_path / f"midi-{argument}.wav"
        result = layout.run("theme.mid", "nil", argument, "0", "!1500", display=False, timeout=20,
                            env={"KELVORIX_LOOP": "exact", "KELVORIX_AUDIO": f"file:{out}",
                                 "PULSE_SERVER": f"unix:{tmp_path / 'no-server'}"})
        assert result.returncode == 0, result.err
        samples = read_wav(out).samples
        peaks[argument] = max(abs(x) for x in samples)
    ratio = peaks["50"] / peaks["100"]
    expected = linear(32640) / linear(0xFF00)
    print(f"\npeak at MIDI 100: {peaks['100']}, at 50: {peaks['50']}; ratio {ratio:.4f}, "
          f"the server's gain ratio {expected:.4f}")
    assert peaks["100"] > 500, "the tune was not heard"
    assert abs(ratio / expected - 1) <= 0.01


# ---------------------------------------------------------------- on PipeWire


class PrivatePipeWire:
    """PipeWire with its PulseAudio server, of the test's own: a private runtime folder and
    session bus, then pipewire, wireplumber and pipewire-pulse, and a null sink "out" as the
    default output. What WirePlumber remembers stays in the test's own folder."""

    PROGRAMS = ("pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon")

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="kvx-pw-"))
        self.runtime = self.dir / "runtime"
        self.runtime.mkdir(mode=0o700)
        for sub in ("home", "state", "config"):
            (self.dir / sub).mkdir(mode=0o700)
        self.env = {
            "XDG_RUNTIME_DIR": str(self.runtime),
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.runtime}/bus",
            "PULSE_SERVER": f"unix:{self.runtime}/pulse/native",
            "HOME": str(self.dir / "home"),
            "XDG_STATE_HOME": str(self.dir / "state"),
            "XDG_CONFIG_HOME": str(self.dir / "config"),
            "PULSE_CLIENTCONFIG": "/dev/null",
        }
        self.pids = []

    def server_env(self):
        env = dict(os.environ)
        env.update(self.env)
        env.pop("DISPLAY", None)
        env.pop("PULSE_STATE_PATH", None)
        env["LC_ALL"] = "C"
        return env

    def start(self):
        env = self.server_env()
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-pid",
                              f"--address={self.env['DBUS_SESSION_BUS_ADDRESS']}"],
                             capture_output=True, timeout=10, env=env, stdin=subprocess.DEVNULL)
        if bus.returncode == 0 and bus.stdout.strip().isdigit():
            self.pids.append(int(bus.stdout.strip()))
        for program in ("pipewire", "wireplumber", "pipewire-pulse"):
            log = open(self.dir / f"{program}.log", "wb")
            proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            log.close()
            self.pids.append(proc.pid)
            if program == "pipewire":
                wait_until(lambda: (self.runtime / "pipewire-0").exists(), timeout=10)
        if not wait_until(lambda: self.pactl("info", check=False) is not None, timeout=30):
            pytest.fail(f"pipewire-pulse did not answer: {self.log()}")
        self.make_sink()

    def make_sink(self):
        """The null sink "out" as the default output. On a loaded machine the server may be
        slow to take the module: asked again until the sink shows."""
        for _ in range(3):
            if self.pactl("get-sink-volume", TEST_SINK, check=False):
                break
            self.pactl("load-module", "module-null-sink", f"sink_name={TEST_SINK}", check=False)
            wait_until(lambda: self.pactl("get-sink-volume", TEST_SINK, check=False), timeout=10)
        if not self.pactl("get-sink-volume", TEST_SINK, check=False):
            pytest.fail(f"the null sink did not show: {self.log()}")
        if not wait_until(lambda: self.pactl("set-default-sink", TEST_SINK, check=False) is not None, timeout=10):
            pytest.fail(f"the null sink did not become the default: {self.log()}")

    def pactl(self, *args, check=True):
        done = subprocess.run(["pactl", *args], capture_output=True, timeout=10, env=self.server_env(),
                              stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            if check:
                pytest.fail(f"pactl {' '.join(args)}: {done.stderr.decode(errors='replace')}")
            return None
        return done.stdout.decode(errors="replace")

    def log(self):
        return " | ".join((self.dir / f"{p}.log").read_text(errors="replace")[-500:]
                          for p in ("pipewire", "wireplumber", "pipewire-pulse")
                          if (self.dir / f"{p}.log").exists())

    def close(self):
        for pid in reversed(self.pids):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in self.pids:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def pipewire(monkeypatch, layout, mkmidi):
    """A private PipeWire that the program, pacat and the volume helpers all reach for the
    test; theme.mid beside the program."""
    if not all(shutil.which(p) for p in PrivatePipeWire.PROGRAMS + ("pactl", "pacat")):
        pytest.skip("pipewire, wireplumber, pipewire-pulse or dbus is not installed")
    server = PrivatePipeWire()
    try:
        server.start()
        for key, value in server.env.items():
            monkeypatch.setenv(key, value)
        monkeypatch.delenv("PULSE_STATE_PATH", raising=False)
        make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
        set_sink_volume(45875)  # 70 %
        yield server
    finally:
        server.close()


def test_pipewire_nil_sets_the_hosts_stream_and_leaves_the_sink(layout, pipewire):
    host = start_host_stream(layout)
    bystander = start_host_stream(layout, name="browser")
    nil(layout, "30")
    assert at_level(host, 76 * 257), stream_level(host)
    assert stream_level(bystander) == [65536, 65536]
    assert sink_volume() == [45875, 45875]


def test_pipewire_a_playing_copy_sets_later_host_streams_and_its_own_music(layout, pipewire):
    first = start_host_stream(layout)
    program = layout.spawn("theme.mid", "40", "50", env={"KELVORIX_AUDIO": None})
    music = wait_for_stream(program)
    assert all(abs(v - server_scale(32640)) <= 1 for v in music["volume"]), music["volume"]
    assert at_level(first, 102 * 257), stream_level(first)
    later = start_host_stream(layout)
    assert wait_until(lambda: at_level(later, 102 * 257), timeout=5), stream_level(later)
    assert sink_volume() == [45875, 45875]
    for host in (first, later):
        host.terminate()
        host.wait(timeout=5)
    assert wait_exit(program, 10, "the program after its host ended") == 0
    assert sink_volume() == [45875, 45875]


# ---------------------------------------------------------------- the game's next start, whatever came before


class PrivatePulseAudio:
    """PulseAudio of the test's own, with its memory of stream volumes (module-stream-restore)
    in the test's own folder and a null sink "out" as the default output. A restart ends it in
    order, as a user's `pulseaudio -k` does, and starts it again on the same memory."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="kvx-pr-"))
        self.runtime = self.dir / "runtime"
        self.runtime.mkdir(mode=0o700)
        (self.dir / "state").mkdir(mode=0o700)
        conf = self.dir / "client.conf"
        conf.write_text("autospawn = no\n")
        self.env = {
            "XDG_RUNTIME_DIR": str(self.runtime),
            "PULSE_SERVER": f"unix:{self.runtime}/pulse/native",
            "PULSE_CLIENTCONFIG": str(conf),
            "PULSE_STATE_PATH": str(self.dir / "state"),
        }

    def server_env(self):
        env = dict(os.environ)
        env.update(self.env)
        env.pop("DISPLAY", None)
        env["LC_ALL"] = "C"
        return env

    def answers(self):
        try:
            return subprocess.run(["pactl", "info"], capture_output=True, timeout=5, env=self.server_env(),
                                  stdin=subprocess.DEVNULL).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def start(self):
        subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "--disallow-exit", "-n",
                        f"--log-target=file:{self.dir}/pulseaudio.log",
                        f"--load=module-null-sink sink_name={TEST_SINK}",
                        "--load=module-native-protocol-unix", "--load=module-stream-restore"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=self.server_env())
        if not wait_until(self.answers, timeout=15):
            pytest.fail("the private PulseAudio did not start")
        subprocess.run(["pactl", "set-default-sink", TEST_SINK], capture_output=True, timeout=10,
                       env=self.server_env(), stdin=subprocess.DEVNULL)

    def pid(self):
        try:
            return int((self.runtime / "pulse" / "pid").read_text().strip())
        except (OSError, ValueError):
            return None

    def stop(self):
        pid = self.pid()
        if not pid:
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        wait_until(lambda: not Path(f"/proc/{pid}").exists(), timeout=15)

    def restart(self):
        self.stop()
        self.start()

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class RestartablePipeWire(PrivatePipeWire):
    """The private PipeWire, whose pulse server (pipewire-pulse) the test may restart; the
    null sink, which that server made, is made again."""

    def restart(self):
        pulse = self.pids[-1]
        os.kill(pulse, signal.SIGTERM)
        os.waitpid(pulse, 0)
        self.pids.pop()
        log = open(self.dir / "pipewire-pulse.log", "ab")
        proc = subprocess.Popen(["pipewire-pulse"], env=self.server_env(), stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self.pids.append(proc.pid)
        if not wait_until(lambda: self.pactl("info", check=False) is not None, timeout=30):
            pytest.fail(f"pipewire-pulse did not answer again: {self.log()}")
        self.make_sink()


@pytest.fixture(params=["pulseaudio", "pipewire"])
def game_server(request, monkeypatch, layout, mkmidi):
    """A private sound server that remembers stream volumes, of either kind, that the program,
    pacat and the volume helpers all reach for the test; theme.mid beside the program."""
    if request.param == "pulseaudio":
        if not all(shutil.which(p) for p in ("pulseaudio", "pactl", "pacat")):
            pytest.skip("pulseaudio, pactl or pacat is not installed")
        server = PrivatePulseAudio()
    else:
        if not all(shutil.which(p) for p in PrivatePipeWire.PROGRAMS + ("pactl", "pacat")):
            pytest.skip("pipewire, wireplumber, pipewire-pulse or dbus is not installed")
        server = RestartablePipeWire()
    try:
        server.start()
        for key, value in server.env.items():
            monkeypatch.setenv(key, value)
        if request.param == "pipewire":
            monkeypatch.delenv("PULSE_STATE_PATH", raising=False)
        make_midi(mkmidi, layout.music_dir / "theme.mid", "tone", "--ms", "60000")
        yield server
    finally:
        server.close()


# A game that is a script: its process runs python3, and the kernel names it by the script.
# It plays a stream of its own (through libpulse-simple), and may start a helper program
# with a stream of its own, which is no part of the game's sound.
SCRIPT_GAME = r"""#!/usr/bin/python3
import ctypes, subprocess, sys

class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]

if len(sys.argv) > 2:
    subprocess.Popen(["pacat", "--raw", "--playback", "--client-name=" + sys.argv[2]], stdin=open("/dev/zero", "rb"))
simple = ctypes.CDLL("libpulse-simple.so.0")
simple.pa_simple_new.restype = ctypes.c_void_p
error = ctypes.c_int()
spec = SampleSpec(3, 44100, 2)  # 16-bit little-endian stereo
stream = simple.pa_simple_new(None, sys.argv[1].encode(), 1, None, b"game", ctypes.byref(spec), None, None,
                              ctypes.byref(error))
if not stream:
    sys.exit(1)
silence = bytes(4 * 4410)
while simple.pa_simple_write(ctypes.c_void_p(stream), silence, len(silence), ctypes.byref(error)) == 0:
    pass
"""


class Game:
    """The stand-in game of one sequence: its main process (a host executable that runs
    on), the streams it plays under one client name (so that the server remembers them under
    one key), and the copies of the program it starts."""

    def __init__(self, layout, server, script=False):
        self.layout = layout
        self.server = server
        self.client = f"Quest-{secrets.token_hex(4)}"
        self.helper = f"Helper-{secrets.token_hex(4)}"
        self.main = layout.start_host(seconds=300)
        self.streams = []
        self.script = None
        if script:
            self.script = layout.host_dir / f"qg-{secrets.token_hex(3)}"
            self.script.write_text(SCRIPT_GAME)
            self.script.chmod(0o755)

    def stream(self, helper=False):
        """One more stream of the game, once the server has it."""
        if self.script is None:
            proc = start_host_stream(self.layout, client=self.client)
        else:
            argv = [str(self.script), self.client] + ([self.helper] if helper else [])
            proc = self.layout.procs.start(argv, cwd=self.layout.host_dir)
            if not wait_until(lambda: stream_of(proc.pid), timeout=10):
                pytest.fail("the script game's stream did not show")
        self.streams.append(proc)
        return proc

    def copy(self, wave):
        program = self.layout.spawn("theme.mid", wave, "nil", env={"KELVORIX_AUDIO": None})
        wait_for_stream(program)
        return program

    def end(self):
        """The game ends: its streams and its main process."""
        for proc in self.streams + [self.main]:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(timeout=10)
        self.streams = []

    def opening_volume(self):
        """The volume a new stream of the game opens at, the stream ended again."""
        proc = self.stream()
        volume = stream_level(proc)
        proc.terminate()
        proc.wait(timeout=10)
        self.streams.remove(proc)
        return volume


def near(volumes, expected):
    return bool(volumes) and len(volumes) == len(expected) and all(abs(a - b) <= 2 for a, b in zip(volumes, expected))


def reaches(proc, channel, timeout=5):
    return wait_until(lambda: at_level(proc, channel), timeout=timeout)


def music_change(game):
    first = game.stream()
    a = game.copy("80")
    assert reaches(first, 204 * 257), stream_level(first)
    b = game.copy("50")
    assert wait_exit(a, 10, "copy A after copy B took over") == 0
    assert reaches(first, 128 * 257), stream_level(first)
    # The game opens one more stream after the change.
    later = game.stream()
    assert reaches(later, 128 * 257), stream_level(later)
    game.end()
    assert wait_exit(b, 10, "copy B after the game ended") == 0


def nil_during_play(game):
    first = game.stream()
    a = game.copy("50")
    assert reaches(first, 128 * 257), stream_level(first)
    nil(game.layout, "30")
    assert reaches(first, 76 * 257), stream_level(first)
    # A stream opened afterwards gets the level nil asked for, not the one the copy started with.
    later = game.stream()
    assert reaches(later, 76 * 257), stream_level(later)
    game.end()
    assert wait_exit(a, 10, "the copy after the game ended") == 0


def ended_while_the_game_plays(end):
    """The copy ends by `end` while the game plays on: the game's open stream goes back."""

    def sequence(game):
        first = game.stream()
        a = game.copy("30")
        assert reaches(first, 76 * 257), stream_level(first)
        end(game, a)
        assert wait_exit(a, 10, "the copy after its end was asked for") == 0
        assert near(stream_level(first), game.earlier), (stream_level(first), game.earlier)
        game.end()

    return sequence


def by_signal(number):
    return ended_while_the_game_plays(lambda game, copy: copy.send_signal(number))


def by_exit(game, copy):
    result = game.layout.run("exit", display=False, timeout=10)
    assert result.returncode == 0, result.err


def server_restart(game):
    first = game.stream()
    a = game.copy("30")
    assert reaches(first, 76 * 257), stream_level(first)
    game.server.restart()
    # The game restarts its sound on the server that came back.
    first.wait(timeout=10)
    game.streams.remove(first)
    game.stream()
    game.end()
    assert wait_exit(a, 10, "the copy after the game ended") == 0


def script_game(game):
    first = game.stream(helper=True)
    helper = wait_until(lambda: next((s for s in sink_inputs()
                                      if s["properties"].get("application.name") == game.helper), None), timeout=10)
    assert helper, "the script's helper stream did not show"
    a = game.copy("30")
    assert reaches(first, 76 * 257), stream_level(first)
    # The game's child is another program: its stream is not the game's.
    helper_now = next(s for s in sink_inputs() if s["properties"].get("application.name") == game.helper)
    assert helper_now["volume"] == helper["volume"]
    game.end()
    assert wait_exit(a, 10, "the copy after the game ended") == 0


SEQUENCES = {
    "music-change": music_change,
    "nil-during-play": nil_during_play,
    "sigterm": by_signal(signal.SIGTERM),
    "sigint": by_signal(signal.SIGINT),
    "sighup": by_signal(signal.SIGHUP),
    "exit": ended_while_the_game_plays(by_exit),
    "server-restart": server_restart,
    "script-game": script_game,
}


@pytest.mark.parametrize("sequence", list(SEQUENCES))
def test_the_games_next_start_opens_at_its_earlier_volume(layout, game_server, sequence):
    game = Game(layout, game_server, script=sequence == "script-game")
    # The server remembers a volume of the game's own from an earlier run.
    first = game.stream()
    run_tool("pactl", "set-sink-input-volume", str(stream_of(first.pid)["index"]), "41000")
    assert wait_until(lambda: stream_level(first) == [41000, 41000]), stream_level(first)
    first.terminate()
    first.wait(timeout=10)
    game.streams.remove(first)
    game.earlier = wait_until(lambda: (lambda v: v if near(v, [41000, 41000]) else None)(game.opening_volume()),
                              timeout=10)
    assert game.earlier, "the server did not remember the game's volume"

    SEQUENCES[sequence](game)

    # The game starts again without the program: its stream opens where it did before.
    again = Game(layout, game_server, script=game.script is not None)
    again.client, again.script = game.client, game.script
    assert near(again.opening_volume(), game.earlier)
    again.end()
