"""The installed tree: what `cmake --install` puts under a prefix (or, with
KELVORIX_INSTALLED_ROOT, an unpacked package's /usr that scripts/test-package.sh names), the
program run from its bin folder with the prefix as its host's folder, its manual page, and
the settings file beside it."""

import os
import re
import secrets
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (TEST_SOUNDFONT, Layout, error_lines, make_midi, onsets, read_line, read_wav, run_tool, sound_spans,
                      tool_env, wait_exit, wait_for_stream, wait_until)


def installed_prefix(tmp_path_factory):
    given = os.environ.get("KELVORIX_INSTALLED_ROOT")
    if given:
        return Path(given)
    build, cmake = os.environ.get("KELVORIX_BUILD_DIR"), os.environ.get("KELVORIX_CMAKE")
    if not build or not cmake:
        pytest.skip("KELVORIX_BUILD_DIR and KELVORIX_CMAKE are not set (run through ctest)")
    prefix = tmp_path_factory.mktemp("prefix")
    run_tool(cmake, "--install", build, "--prefix", str(prefix), timeout=120)
    return prefix


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    return installed_prefix(tmp_path_factory)


class InstalledLayout(Layout):
    """A copy of the installed tree in which the prefix is the host's folder and bin, where the
    program lies, the working folder: a game that ships the program in a folder of its own."""

    def __init__(self, root, prefix, procs):
        copy = Path(root) / "tree"
        shutil.copytree(prefix, copy, symlinks=True)
        self.root = Path(root)
        self.host_dir = copy
        self.music_dir = copy / "bin"
        self.host_name = f"quest-{os.getpid()}-{int(time.monotonic() * 1000) % 100000}.exe"
        self.host_exe = self.host_dir / self.host_name
        self.host_exe.write_bytes(b"MZ stand-in host executable\n")
        self.exe = self.music_dir / "kelvorix"
        self.procs = procs


@pytest.fixture
def installed(tmp_path, prefix, procs):
    return InstalledLayout(tmp_path, prefix, procs)


def test_tree_holds_the_program_its_manual_readme_and_icon(prefix):
    for part in ("bin/kelvorix", "share/man/man1/kelvorix.1.gz", "share/doc/kelvorix/README",
                 "share/doc/kelvorix/copyright", "share/doc/kelvorix/changelog.gz",
                 "share/icons/hicolor/scalable/apps/kelvorix.svg"):
        assert (prefix / part).is_file(), part
    assert os.access(prefix / "bin/kelvorix", os.X_OK)
    # The Wine drop-in, a Windows program, where the build had the MinGW-w64 compiler.
    if shutil.which("x86_64-w64-mingw32-g++-posix"):
        assert (prefix / "share/kelvorix/kelvorix-wine.exe").read_bytes()[:2] == b"MZ"


def test_readme_is_for_users_and_the_copyright_names_the_licence(prefix):
    readme = (prefix / "share/doc/kelvorix/README").read_text()
    for words in ("How a game calls it", "kelvorix theme.mid 80 70", "Settings", "KELVORIX_HOST", "Wine",
                  "MIT licence"):
        assert words in readme, words
    assert "scripts/" not in readme and "ctest" not in readme
    copyright = (prefix / "share/doc/kelvorix/copyright").read_text()
    assert copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert "License: Expat" in copyright and "all rights are reserved" not in copyright


def test_manual_page_renders_without_warnings_and_names_every_command_line(prefix):
    page = prefix / "share/man/man1/kelvorix.1.gz"
    env = dict(tool_env(), MANWIDTH="80", MAN_KEEP_FORMATTING="")
    done = subprocess.run(["man", "--warnings", "-l", str(page)], capture_output=True, timeout=30, env=env)
    text = done.stdout.decode(errors="replace")
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert done.stderr.decode(errors="replace").strip() == ""
    for words in ("SYNOPSIS", "COMMAND LINES", "SETTINGS", "FILES", "EXIT STATUS", "EXAMPLES",
                  "KELVORIX_SOUNDFONT", "KELVORIX_AUDIO", "kelvorix.conf", "--help", "--version"):
        assert words in text, words
    for keyword in ("nil", "exit", "info", "save"):
        assert re.search(rf"^\s+kelvorix {keyword}\b", text, re.MULTILINE), keyword
    assert "@KELVORIX_VERSION@" not in text


def test_installed_program_tells_its_version_and_usage(installed):
    version = installed.run("--version", display=False, timeout=10)
    assert version.returncode == 0 and version.err == ""
    assert re.fullmatch(r"kelvorix \d+\.\d+\.\d+\n", version.stdout.decode()), version.stdout
    usage = installed.run("--help", display=False, timeout=10)
    assert usage.returncode == 0 and usage.stdout.decode().startswith("Usage: kelvorix ")


def test_installed_program_plays_through_the_sound_server_and_ends_after_its_range(
        installed, mkmidi, record):
    make_midi(mkmidi, installed.music_dir / "theme.mid", "beeps", "--ms", "8000", "--every", "500")
    installed.start_host(seconds=60)
    recording = record()
    # Volumes of its own: the sound server remembers the music stream's volume of earlier runs.
    program = installed.spawn("theme.mid", "80", "70", "0", "!2000", env={"KELVORIX_AUDIO": None})
    stream = wait_for_stream(program)
    code = wait_exit(program, 20, "the installed program")
    time.sleep(0.5)
    wav = recording.stop()
    err = program.stderr.read().decode(errors="replace")
    assert code == 0, err
    assert error_lines(err) == [], err
    assert stream["properties"].get("application.name") == "Kelvorix"
    assert stream["properties"].get("application.icon_name") == "kelvorix"
    assert len(onsets(wav.rms(10))) >= 3, "the beeps of the range were not heard"


def conf_case_audio(out):
    return f"audio = file:{out}\n"


# (id, what kelvorix.conf holds or None for a folder of that name, environment, whether the
# file's WAV output is expected, the warnings expected on standard error)
SETTINGS_CASES = [
    ("file-chooses-the-output", "# the game's own\n\n{audio}", {}, True, []),
    ("bad-lines-warned-rest-used", "volume = 80\n{audio}just words\n", {}, True,
     [":1: unknown key \"volume\"", ":3: not a \"key = value\" line"]),
    ("environment-wins", "{audio}", {"KELVORIX_AUDIO": "null"}, False, []),
    # A file that is ignored whole leaves the output to the environment, here the silent one.
    ("folder-is-ignored", None, {"KELVORIX_AUDIO": "null"}, False,
     [": is a folder, not a settings file; the file is ignored"]),
    ("binary-is-ignored", "{audio}\0\0\xff", {"KELVORIX_AUDIO": "null"}, False,
     [": is not a text file; the file is ignored"]),
]


@pytest.mark.parametrize("text,env,writes,warnings", [c[1:] for c in SETTINGS_CASES],
                         ids=[c[0] for c in SETTINGS_CASES])
def test_settings_file_beside_the_program(installed, mkmidi, tmp_path, text, env, writes, warnings):
    out = tmp_path / "out.wav"
    conf = installed.music_dir / "kelvorix.conf"
    if text is None:
        conf.mkdir()
    else:
        conf.write_bytes(text.format(audio=conf_case_audio(out)).encode("latin-1"))
    make_midi(mkmidi, installed.music_dir / "theme.mid", "tone", "--ms", "4000")
    installed.start_host(seconds=60)
    overrides = {"KELVORIX_AUDIO": None, **env}
    result = installed.run("theme.mid", "nil", "nil", "0", "!1000", env=overrides, display=False)
    assert result.returncode == 0, result.err
    conf_lines = [line for line in result.err.splitlines() if line.startswith(f"kelvorix: {conf}")]
    assert len(conf_lines) == len(warnings), result.err
    for line, expected in zip(conf_lines, warnings):
        assert expected in line, result.err
    assert out.exists() == writes, result.err
    if writes:
        spans = sound_spans(read_wav(out).rms(50))
        assert spans, "the WAV output holds no sound"


def process_gone(pid):
    """True once pid has ended (an unreaped process counts as ended)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return True
    return state in ("Z", "X")


# A Linux game: an executable without ".exe" (here a script, which runs as its interpreter and
# is known by its kernel name) in the game's folder. It starts the installed program from its
# music folder, by the way given, with the MIDI file's name in capitals, plays for a while and
# ends; the program is left to see that.
GAME_SCRIPT = """#!/bin/sh
cd music || exit 9
{start} THEME.MID 80 70 2>"$1" &
echo $!
sleep {seconds}
"""


@pytest.mark.parametrize("way", ["link", "path"])
def test_a_linux_game_starts_the_installed_program_by_a_link_or_through_path(
        prefix, procs, tmp_path, mkmidi, record, way):
    game_dir = tmp_path / "game"
    music = game_dir / "music"
    music.mkdir(parents=True)
    make_midi(mkmidi, music / "theme.mid", "tone", "--ms", "30000")
    installed = (prefix / "bin/kelvorix").resolve()
    if way == "link":
        (music / "kelvorix").symlink_to(installed)
        start = "./kelvorix"
    else:
        start = "kelvorix"
    game = game_dir / f"lingame-{secrets.token_hex(3)}"
    game.write_text(GAME_SCRIPT.format(start=start, seconds=6))  # room for a slow start
    game.chmod(0o755)
    env = {key: value for key, value in os.environ.items() if key != "KELVORIX_AUDIO"}
    if TEST_SOUNDFONT.exists():
        env.setdefault("KELVORIX_SOUNDFONT", str(TEST_SOUNDFONT))
    env["PATH"] = f"{installed.parent}:{env.get('PATH', '/usr/bin:/bin')}"

    recording = record()
    errors = tmp_path / "stderr.txt"
    proc = procs.start([str(game), str(errors)], cwd=game_dir, env=env, stdout=subprocess.PIPE)
    program = int(read_line(proc))
    code = wait_exit(proc, 20, "the stand-in game")
    ended = time.monotonic()
    assert code == 0
    if not wait_until(lambda: process_gone(program), timeout=10):
        pytest.fail("the program still runs 10 s after the game ended")
    after_ms = (time.monotonic() - ended) * 1000
    wav = recording.stop()
    print(f"the program ended {after_ms:.0f} ms after the game ({way})")
    err = errors.read_text(errors="replace")
    assert err == "", err
    # Within 400 ms on an idle machine; the bound leaves room for a loaded one.
    assert after_ms < 3000
    spans = sound_spans(wav.rms(50))
    assert spans and max(end - start for start, end in spans) >= 2000, spans
