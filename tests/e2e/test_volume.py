"""The output volumes of the real binary on the test sound server: the system's output (the
default sink "out") from argument 2, the music stream from argument 3, at once for a copy
that plays and remembered for the copies that start later; and nothing at all without a
sound server."""

import time

import pytest

from conftest import (make_midi, run_tool, server_scale, set_sink_volume, sink_volume, stream_of,
                      wait_exit, wait_for_stream, wait_until)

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

    def start(self, *volumes):
        program = self.layout.spawn("theme.mid", *(volumes or ("nil", "nil")),
                                    env={"KELVORIX_AUDIO": None})
        wait_for_stream(program)
        return program


@pytest.fixture
def copies(layout, mkmidi, sound_server):
    return Copies(layout, mkmidi)


# ---------------------------------------------------------------- the system's output


@pytest.mark.parametrize("argument,channel", WAVE_CASES, ids=[c[0] for c in WAVE_CASES])
def test_argument_2_sets_the_default_sink(layout, sink_volume_kept, argument, channel):
    set_sink_volume(12345)
    nil(layout, argument)
    assert_on_server_scale(sink_volume(), channel, f"the sink after nil {argument}")


@pytest.mark.parametrize("args", [["nil"], ["nil", "nil"], ["nil", "", "50"]],
                         ids=["no-argument-2", "nil", "empty-element-then-3"])
def test_nil_or_missing_argument_2_leaves_the_sink(layout, sink_volume_kept, args):
    # An empty element gives no argument: "nil", "", "50" is "nil" "50", which sets the sink.
    set_sink_volume(12345)
    nil(layout, *args[1:])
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
    nil(layout, "50", "50")
    after = own_client_index()
    assert_on_server_scale(sink_volume(), 128 * 257, "the sink after nil 50 50")
    # The indexes between the two pactl runs went to the program's connections.
    assert after - before - 1 == 1, f"{after - before - 1} connections for nil 50 50"


# ---------------------------------------------------------------- the music


def test_nil_40_60_sets_the_sink_and_the_music_of_later_copies(layout, copies, sink_volume_kept):
    nil(layout, "40", "60")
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
    program = copies.start("80", "70")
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


@pytest.mark.parametrize("kind", ["missing-socket", "empty-runtime-dir"])
def test_nil_without_a_sound_server_changes_nothing_and_ends(
        layout, copies, sink_volume_kept, unreachable, kind):
    nil(layout, "nil", "50")  # the remembered music volume, through the server
    set_sink_volume(12345)
    started = time.monotonic()
    result = nil(layout, "40", "60", env=unreachable[kind])
    print(f"\nnil 40 60 without a sound server ({kind}): {1000 * (time.monotonic() - started):.0f} ms")
    assert sink_volume() == [12345, 12345]
    program = copies.start()
    assert_on_server_scale(stream_of(program.pid)["volume"], 32640, "the music after the failed nil")
    assert result.err == ""
