"""--help and --version of the windowed program: redirected output gets the text; started
from a console without standard handles of its own (as a console's shell starts a windowed
program), the program writes to that console; with no console at all it shows the text in
a box. The usage in Windows wording: pozice\\saveN.txt, the Windows build's settings, no manual page."""

import os

import pytest

from conftest import built, press_key, wait_until, windows_path, x_windows_named

WINDOWS_SAVE_LINE = "  save    write the TEXTs into pozice\\saveN.txt under the working folder"


def version_line():
    version = os.environ.get("KELVORIX_VERSION")
    if not version:
        pytest.skip("KELVORIX_VERSION is not set (run through ctest)")
    return f"kelvorix {version}"


def test_redirected_output_gets_the_usage_in_windows_wording(layout, wine):
    code, out, err = wine.run(layout.exe, "--help", cwd=layout.music)
    assert code == 0, err
    assert out.startswith("Usage: kelvorix FILE.mid WAVE MIDI [START [[!]END]]\r\n")
    lines = out.split("\r\n")
    assert WINDOWS_SAVE_LINE in lines
    # The settings of the Windows build close the text; none of Linux's.
    assert lines[-2:] == ["SoundFont the system's MIDI sequencer plays.", ""]
    for present in ("KELVORIX_SOUNDFONT", "KELVORIX_AUDIO", "KELVORIX_LOOP", "kelvorix.conf beside the program"):
        assert present in out
    for absent in ("pozice/", "Linux", "KELVORIX_WAVE", "KELVORIX_HOST", "kelvorix(1)"):
        assert absent not in out

    code, out, err = wine.run(layout.exe, "--version", cwd=layout.music)
    assert code == 0, err
    assert out == version_line() + "\r\n"


@pytest.mark.parametrize("argument", ["--version", "--help"])
def test_from_a_console_the_text_goes_to_that_console(layout, argument):
    found = layout.probe("console", windows_path(layout.exe), argument)[0]
    assert found["exit"] == 0
    lines = found["lines"]
    if argument == "--version":
        assert version_line() in lines
    else:
        assert "Usage: kelvorix FILE.mid WAVE MIDI [START [[!]END]]" in lines
        assert WINDOWS_SAVE_LINE in lines


def test_without_any_console_the_text_shows_in_a_box(layout):
    probe = layout.start_exe(built("KELVORIX_WINPROBE"), "detached",
                             windows_path(layout.exe), "--version")
    boxes = wait_until(lambda: x_windows_named("Kelvorix"))
    assert boxes, probe.stderr()
    press_key(boxes[0], "Return")
    assert probe.wait() == 0
    assert not x_windows_named("Kelvorix")
