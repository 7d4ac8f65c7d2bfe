"""Letters that the ANSI code page has no byte for, but a best-fit byte that is a double
quote or a blank (the fullwidth quote U+FF02, the ideographic space U+3000, the en space
U+2002), in the program's folder or in an argument: "save" names its file and writes its
bytes from the same arguments, as the wide command line splits them, each in the bytes
of the code page."""

import pytest

from conftest import make_layout

FULLWIDTH_QUOTE, IDEOGRAPHIC_SPACE, EN_SPACE = "\uff02", "\u3000", "\u2002"


@pytest.fixture
def western(tmp_path, wine, program):
    made = make_layout(tmp_path / "plain", wine, program)
    if made.probe("codepage")[0]["acp"] != 1252:
        pytest.skip("the Wine prefix does not run with the Western code page")
    yield made
    made.end_all()


@pytest.fixture
def quoted_folder(tmp_path, wine, program):
    made = make_layout(tmp_path / "quoted", wine, program, game=f"Game{FULLWIDTH_QUOTE}s")
    if made.probe("codepage")[0]["acp"] != 1252:
        pytest.skip("the Wine prefix does not run with the Western code page")
    yield made
    made.end_all()


def test_a_quote_of_best_fit_in_the_folder_leaves_the_arguments_whole(quoted_folder):
    code, err = quoted_folder.run("save", "1", "120", "480")
    assert code == 0, err
    folder = quoted_folder.music / "pozice"
    assert [p.name for p in folder.iterdir()] == ["save1.txt"]
    assert (folder / "save1.txt").read_bytes() == b"120480"


@pytest.mark.parametrize("args,name,content", [
    # each argument in the bytes of code page 1252, its best-fit letters included
    (["save", "5", f"a{FULLWIDTH_QUOTE}b c", "d"], "save5.txt", b'a"b cd'),
    (["save", "6", f"x{IDEOGRAPHIC_SPACE}y", "z"], "save6.txt", b"x yz"),
    (["save", "7", f"x{EN_SPACE}y", "z"], "save7.txt", b"x yz"),
    (["save", f"{FULLWIDTH_QUOTE}8", "q"], f"save{FULLWIDTH_QUOTE}8.txt", b"q"),
], ids=["fullwidth quote", "ideographic space", "en space", "fullwidth quote in the name"])
def test_best_fit_letters_in_an_argument_stay_in_it(western, args, name, content):
    code, err = western.run(*args)
    assert code == 0, err
    folder = western.music / "pozice"
    assert [p.name for p in folder.iterdir()] == [name]
    assert (folder / name).read_bytes() == content
