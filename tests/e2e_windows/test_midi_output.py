"""The Windows program where no MIDI output device is installed (here: Wine, which has no
synthesizer behind its MIDI mapper): it says so once on standard error instead of playing
in silence, and plays on as before."""

import time

from conftest import wait_until

NOTICE = ("Kelvorix: no MIDI output device is installed (under Wine there is no synthesizer behind "
          "the MIDI mapper): the music cannot be heard")


def test_a_missing_midi_output_device_is_said_once(layout):
    layout.midi()
    host = layout.start_host()
    copy = layout.start("theme.mid", "80", "70")
    assert wait_until(lambda: not copy.running() or layout.player_windows()), copy.stderr()
    time.sleep(1.0)
    assert copy.running(), copy.stderr()
    host.kill()
    assert copy.wait(timeout=15) == 0
    lines = copy.stderr().splitlines()
    assert lines.count(NOTICE) == 1, lines
