"""The MCI sequencer with real MIDI files: the backend's device on its own (winprobe), and
the program's commands and flags as Wine's trace of the MCI calls records them. Wine has
no MIDI device behind its mapper here, so a play does not advance the position; what is
shown is the open, the lengths, the seek and the commands."""

import re

import pytest

from conftest import (MCI_NOTIFY, MCI_OPEN_ELEMENT, MCI_OPEN_TYPE, MCI_STATUS_ITEM, MCI_TO, MCI_TRACK, MCI_WAIT,
                      TITLE, TRACE_MCI, mci_commands, run_tool, wait_until)


def test_the_device_opens_a_real_midi_file_with_its_length(layout):
    tune = layout.midi("tone.mid", ms=2500)
    [answer] = layout.probe("mci", str(tune), "1000")
    assert answer["open"], answer
    assert answer["length"] == 2500
    assert answer["track1"] == 2500
    assert answer["after_seek"] == 1000
    assert answer["after_play"] >= 1000


@pytest.mark.parametrize("kind", ["not-midi", "truncated-header", "empty"])
def test_a_file_the_device_cannot_play_gives_its_text(layout, mkmidi, kind):
    broken = layout.music / f"{kind}.mid"
    run_tool(str(mkmidi), "broken", kind, str(broken))
    [answer] = layout.probe("mci", str(broken))
    assert not answer["open"]
    assert answer["error"]


def test_the_program_sends_the_commands_and_flags_of_the_device_table(layout):
    layout.midi(ms=2500)
    host = layout.start_host()
    copy = layout.start("theme.mid", "nil", "nil", "1000", "!2000", debug=TRACE_MCI)
    # Ticks read the position every 120 ms.
    position = ("MCI_STATUS", MCI_WAIT | MCI_STATUS_ITEM)
    assert wait_until(lambda: mci_commands(copy.stderr()).count(position) >= 5), copy.stderr()
    host.kill()
    assert copy.wait() == 0
    trace = copy.stderr()
    commands = mci_commands(trace)

    assert commands[0] == ("MCI_OPEN", MCI_WAIT | MCI_OPEN_TYPE | MCI_OPEN_ELEMENT)
    assert "mciSendCommandW (00000000, MCI_OPEN" in trace
    assert ("MCI_STATUS", MCI_WAIT | MCI_STATUS_ITEM | MCI_TRACK) in commands
    assert "MCI_STATUS_LENGTH => 2500" in trace
    seek = commands.index(("MCI_SEEK", MCI_WAIT | MCI_TO))
    assert "Seeking to position=1000 ms" in trace
    play = commands.index(("MCI_PLAY", MCI_NOTIFY))
    assert seek < play
    assert commands.count(position) >= 5
    # The device is closed at the end, once.
    assert commands[-1] == ("MCI_CLOSE", MCI_WAIT)
    assert commands.count(("MCI_CLOSE", MCI_WAIT)) == 1
    # No time format is ever set.
    assert "MCI_SET" not in trace


def test_a_file_the_device_cannot_play_is_reported_and_the_host_still_watched(layout, mkmidi):
    run_tool(str(mkmidi), "broken", "not-midi", str(layout.music / "theme.mid"))
    host = layout.start_host()
    copy = layout.start("theme.mid")
    # The error box, titled with the application title, waits for the user...
    box = wait_until(lambda: layout.windows("KelvorixBox", TITLE))
    assert box, copy.stderr()
    assert box[0]["visible"]
    assert re.search(rf"^{TITLE}: .+\.\r?$", copy.stderr(), re.M), copy.stderr()
    # ...while the ticks go on inside it: the host's end ends the program.
    host.kill()
    assert copy.wait() == 0


def test_the_file_is_named_relative_to_the_programs_folder(layout, mkmidi):
    tunes = layout.host / "tunes"
    tunes.mkdir()
    run_tool(str(mkmidi), "tone", str(tunes / "theme.mid"), "--ms", "3000")
    host = layout.start_host()
    copy = layout.start("..\\tunes\\theme.mid", debug=TRACE_MCI)
    assert wait_until(lambda: ("MCI_PLAY", MCI_NOTIFY) in mci_commands(copy.stderr())), copy.stderr()
    assert "MCI_STATUS_LENGTH => 3000" in copy.stderr()
    assert not layout.windows("KelvorixBox")
    host.kill()
    assert copy.wait() == 0


NOTICE = "KELVORIX_LOOP=exact is not available with the MCI sequencer; the range loops on the timer"


@pytest.mark.parametrize("mode", ["exact", "tick", None])
def test_loops_at_the_sample_asked_for_are_refused_once_on_standard_error(layout, mode):
    layout.midi(ms=2500)
    host = layout.start_host()
    copy = layout.start("theme.mid", "nil", "nil", "0", "1000",
                        extra_env={"KELVORIX_LOOP": mode} if mode else None)
    # Long enough for ticks past the range's end, where the timer loops.
    wait_until(lambda: not copy.running(), timeout=2.5)
    host.kill()
    assert copy.wait() == 0
    expected = 1 if mode == "exact" else 0
    assert copy.stderr().count(NOTICE) == expected, copy.stderr()
