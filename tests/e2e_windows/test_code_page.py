"""A game folder named with letters beyond the ANSI code page (Czech letters on the
Western code page 1252): the program plays there as anywhere, and "save" writes the
host's 8-bit bytes of its arguments, the same as in a folder of plain letters."""

import pytest

from conftest import TRACE_MCI, make_layout, wait_until

GAME = "P\u0159\u00edb\u011bh"          # "Příběh": "ř" and "ě" are not in code page 1252
HOST = "hra-p\u0159\u00edb\u011bh.exe"  # a host whose own name has them too


@pytest.fixture
def game(tmp_path, wine, program):
    made = make_layout(tmp_path / "beyond", wine, program, game=GAME)
    if made.probe("codepage")[0]["acp"] != 1252:
        pytest.skip("the Wine prefix does not run with the Western code page")
    yield made
    made.end_all()


@pytest.fixture
def plain(tmp_path, wine, program):
    made = make_layout(tmp_path / "plain", wine, program)
    yield made
    made.end_all()


@pytest.mark.parametrize("host", ["quest.exe", HOST])
def test_a_copy_in_the_folder_plays_while_the_host_runs_and_ends_with_it(game, host):
    game.midi()
    running = game.start_host(host)
    copy = game.start("theme.mid", "80", "70", debug=TRACE_MCI)
    assert wait_until(lambda: not copy.running() or game.player_windows()), copy.stderr()
    assert copy.running(), copy.stderr()
    # The device has the file open: it knows its length.
    assert wait_until(lambda: "MCI_STATUS_LENGTH =>" in copy.stderr()), copy.stderr()
    assert "MCI_PLAY" in copy.stderr()
    running.kill()
    assert copy.wait() == 0


@pytest.mark.parametrize("args,name,content", [
    (["save", "3", "120", "480"], "save3.txt", b"120480"),
    # "ê" is one byte of code page 1252; "ř" has none and comes as the system's 8-bit form
    (["save", "4", "Qu\u00eate", "\u0159"], "save4.txt", None),
    (["save", "\u0159", "x"], "save\u0159.txt", b"x"),
])
def test_save_writes_the_same_bytes_as_in_a_plain_folder(game, plain, args, name, content):
    written = []
    for layout in (game, plain):
        code, err = layout.run(*args)
        assert code == 0, err
        assert [p.name for p in (layout.music / "pozice").iterdir()] == [name]
        written.append((layout.music / "pozice" / name).read_bytes())
    assert written[0] == written[1]
    if content is not None:
        assert written[0] == content
    else:
        assert written[0].startswith(b"Qu\xeate")
