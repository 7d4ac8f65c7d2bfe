"""The ZIP a game ships (made by scripts/build-windows.sh): what it holds, its texts, and
that its DLL needs nothing beyond Windows' own."""

import os
import struct
import zipfile
from pathlib import Path

import pytest

EXPECTED = sorted([
    "kelvorix.exe", "libfluidsynth-3.dll", "kelvorix.sf2", "kelvorix-wine.exe",
    "README.txt", "LICENSE.txt", "NOTICES.txt",
    "licences/LGPL-2.1.txt", "licences/Apache-2.0.txt", "licences/gcem-NOTICE.txt", "licences/GPL-2.txt",
])
# What Windows itself has (and Wine too).
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll",
               "winmm.dll", "dsound.dll", "ksuser.dll", "msvcrt.dll", "shell32.dll", "comctl32.dll"}


@pytest.fixture(scope="module")
def archive():
    path = os.environ.get("KELVORIX_ZIP")
    if not path or not os.path.isfile(path):
        pytest.skip("KELVORIX_ZIP names no ZIP (scripts/build-windows.sh makes it)")
    with zipfile.ZipFile(path) as made:
        yield made


def imported_dlls(image):
    """The DLL names of a PE image's import table, in lower case."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    assert struct.unpack_from("<H", image, optional)[0] == 0x20B  # PE32+
    import_rva = struct.unpack_from("<I", image, optional + 112 + 8)[0]
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            virtual_size, virtual_address, _, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if virtual_address <= rva < virtual_address + virtual_size:
                return rva - virtual_address + raw
        raise AssertionError(f"RVA {rva:#x} lies in no section")

    names = []
    entry = offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", image, entry + 12)[0]
        if name_rva == 0:
            return names
        start = offset(name_rva)
        names.append(image[start:image.index(b"\0", start)].decode().lower())
        entry += 20


def test_it_holds_the_program_its_synthesizer_its_soundfont_the_drop_in_and_the_texts(archive):
    names = sorted(n for n in archive.namelist() if not n.endswith("/"))
    assert names == EXPECTED
    assert archive.getinfo("kelvorix.exe").file_size > 0


def test_the_texts_begin_with_the_version_and_say_what_the_licences_ask(archive):
    readme = archive.read("README.txt").decode()
    assert readme.split("\r\n", 1)[0] == f"Kelvorix {os.environ.get('KELVORIX_VERSION')} for Windows"
    # Every line ends with CRLF, for the editors of Windows.
    for name in ("README.txt", "NOTICES.txt", "LICENSE.txt", "licences/LGPL-2.1.txt", "licences/GPL-2.txt"):
        text = archive.read(name)
        assert text.count(b"\n") == text.count(b"\r\n") > 0, name
    for words in ("music folder", "replacing the kelvorix.exe", "Wine", "Proton"):
        assert words in readme
    assert b"MIT License" in archive.read("LICENSE.txt")
    notices = archive.read("NOTICES.txt").decode()
    for words in ("mingw-w64", "GNU Lesser General Public License version 2.1", "tag v2.6.0",
                  "e0b9a9ddc5fd30d0745fca4dbb74369455030eb7", "345cf52ac849815e108abfb40c4c5d93887ddd8b",
                  "gcem::fabs(I_SHIFTED)", "gcem::abs(I_SHIFTED)", "Apache License, version 2.0",
                  "Keith O'Hara", "TimGM6mb", "Tim Brechbill", "General Public License version 2"):
        assert words in notices, words
    assert b"GNU LESSER GENERAL PUBLIC LICENSE" in archive.read("licences/LGPL-2.1.txt")
    assert b"Version 2.1, February 1999" in archive.read("licences/LGPL-2.1.txt")
    assert b"Apache License" in archive.read("licences/Apache-2.0.txt")
    assert b"GCE-Math" in archive.read("licences/gcem-NOTICE.txt")
    assert b"Version 2, June 1991" in archive.read("licences/GPL-2.txt")


def test_the_soundfont_is_the_shipped_one_unchanged(archive):
    shipped = os.environ.get("KELVORIX_SHIPPED_SOUNDFONT")
    if not shipped or not os.path.isfile(shipped):
        pytest.skip("KELVORIX_SHIPPED_SOUNDFONT names no file")
    font = archive.read("kelvorix.sf2")
    assert font[:4] == b"RIFF" and font[8:12] == b"sfbk"
    assert font == Path(shipped).read_bytes()


@pytest.mark.parametrize("name", ["kelvorix.exe", "libfluidsynth-3.dll", "kelvorix-wine.exe"])
def test_its_programs_need_only_windows_own_dlls_and_the_one_beside_them(archive, name):
    imports = set(imported_dlls(archive.read(name)))
    assert imports, name
    beside = {"libfluidsynth-3.dll"} if name == "kelvorix.exe" else set()
    assert imports <= SYSTEM_DLLS | beside, imports - SYSTEM_DLLS


def test_unpacked_into_a_games_music_folder_it_plays_what_the_game_starts_and_ends_with_it(archive, layout):
    """As a player installs it: the ZIP unpacked over the game's kelvorix.exe, nothing else; the
    game starts it, it is heard at the null sink, and it ends with the game."""
    import importlib.util
    import time

    from conftest import run_tool, wait_until

    spec = importlib.util.spec_from_file_location("linux_e2e", Path(__file__).resolve().parent.parent / "e2e"
                                                  / "conftest.py")
    linux_e2e = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(linux_e2e)
    if not linux_e2e.sink_answers():
        pytest.skip("no sound server with the test's null sink answers")
    for name in ("kelvorix.exe", "libfluidsynth-3.dll"):
        (layout.music / name).unlink()
    archive.extractall(layout.music)
    run_tool(str(layout.mkmidi_path), "beeps", str(layout.music / "theme.mid"), "--ms", "30000", "--every", "500")
    procs = linux_e2e.Processes()
    try:
        host = layout.start_host()
        recording = linux_e2e.Recording(procs, layout.logs / "unpacked.wav")
        # The ZIP's own SoundFont beside the program, the default output (WASAPI).
        copy = layout.start("theme.mid", "80", "100", extra_env={"KELVORIX_AUDIO": None,
                                                                 "KELVORIX_SOUNDFONT": None})
        assert wait_until(lambda: layout.player_windows() or not copy.running(), timeout=20), copy.stderr()
        time.sleep(4.0)
        wav = recording.stop()
        host.kill()
        assert copy.wait(timeout=15) == 0, copy.stderr()
    finally:
        procs.end_all()
    heard = linux_e2e.onsets(wav.rms(10))
    print(f"\n{len(heard)} beeps heard from the unpacked ZIP")
    assert len(heard) >= 5, heard
    assert "no MIDI output device" not in copy.stderr()
