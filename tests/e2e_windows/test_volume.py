"""The output volumes on the wave and MIDI mappers, as Wine's trace of the multimedia
calls records them. (Wine's waveOutSetVolume refuses the mapper's identifier in the place
of a handle, so the volume of the sound server does not change; the calls and their
volume words are what can be shown.)"""

import re

import pytest

from conftest import TRACE_WINMM

MAPPER = "00000000FFFFFFFF"


def wave_words(trace):
    return [int(w, 16) for w in re.findall(rf"waveOutSetVolume \({MAPPER}, (\w+)\)", trace)]


def midi_words(trace):
    # Wine prints the word as a signed 32-bit decimal number.
    return [int(w) & 0xFFFFFFFF for w in re.findall(rf"midiOutSetVolume \({MAPPER}, (-?\d+)\)", trace)]


CASES = [
    # (the command line after the program's name, the wave word, the MIDI word; None: not set)
    ("nil 30 40", 0x4C4C4C4C, 0x66006600),
    ("NIL -250 0", 0xFFFFFFFF, 0x00000000),
    ("nil nil 70", None, 0xB280B280),
    ("nil 90", 0xE6E6E6E6, None),
    ("nil $80000000 100", 0xFFFFFFFF, 0xFF00FF00),  # the most negative value
    ('nil "" 50', 0x80808080, None),  # an empty pair of quotes is no argument
    ("nil", None, None),
]


@pytest.mark.parametrize("line,wave,midi", CASES, ids=[case[0] for case in CASES])
def test_nil_sets_the_volumes_of_the_mappers(layout, line, wave, midi):
    code, trace = layout.run_line(line, debug=TRACE_WINMM)
    assert code == 0, trace
    assert wave_words(trace) == ([] if wave is None else [wave])
    assert midi_words(trace) == ([] if midi is None else [midi])
    if wave is not None:
        # The wave mapper is asked first, with the 52-byte capability record.
        assert re.search(r"waveOutGetDevCapsA \(4294967295, \w+, 52\)", trace)
        assert trace.index("waveOutGetDevCapsA") < trace.index("waveOutSetVolume")
    if wave is not None and midi is not None:
        assert trace.index("waveOutSetVolume") < trace.index("midiOutSetVolume")
