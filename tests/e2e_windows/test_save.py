"""The "save" command writes arguments 3 and later, exactly as the command line splits
them, into pozice\\save<argument 2>.txt under the working folder: also while another
program reads that file; never over a hidden, system or read-only one."""

import re

import pytest

from conftest import press_key, wait_until, x_windows_named

CASES = [
    # (the command line after the program's name, the file, its bytes)
    ("save 3 120 480", "save3.txt", b"120480"),
    ("save", "save.txt", b""),
    ("save 3", "save3.txt", b""),
    ('save Ab "4 8" x', "saveAb.txt", b"4 8x"),
    ('SAVE 3 "" 1 ""2 a""b', "save3.txt", b"12ab"),
    ("save 7 a\tb  c", "save7.txt", b"abc"),
    ('save 9 "open to the end', "save9.txt", b"open to the end"),
    ("save . 120 480", "save..txt", b"120480"),
    ("save .. 7", "save...txt", b"7"),
]


@pytest.mark.parametrize("line,name,content", CASES, ids=[case[0] for case in CASES])
def test_save_writes_exactly_the_arguments(layout, line, name, content):
    code, err = layout.run_line(line)
    assert code == 0, err
    assert (layout.music / "pozice" / name).read_bytes() == content
    # Nothing else is left in the folder, no temporary file either.
    assert [p.name for p in (layout.music / "pozice").iterdir()] == [name]


def test_save_replaces_an_earlier_file_whole(layout):
    folder = layout.music / "pozice"
    folder.mkdir()
    (folder / "save3.txt").write_bytes(b"an earlier and much longer content\r\n")
    code, err = layout.run("save", "3", "120", "480")
    assert code == 0, err
    assert (folder / "save3.txt").read_bytes() == b"120480"


def test_save_goes_to_the_working_folder_not_the_programs(layout, wine, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    code, _, err = wine.run(layout.exe, "save", "1", "x", cwd=work)
    assert code == 0, err
    assert (work / "pozice" / "save1.txt").read_bytes() == b"x"
    assert not (layout.music / "pozice").exists()


def test_a_file_in_the_place_of_the_folder_ends_with_the_error_box_and_exit_code_1(layout):
    (layout.music / "pozice").write_bytes(b"a file")
    copy = layout.start("save", "3", "1")
    boxes = wait_until(lambda: x_windows_named("Application Error"))
    assert boxes, f"no error box; standard error:\n{copy.stderr()}"
    assert copy.running()  # the box waits for the user
    press_key(boxes[0], "Return")
    assert copy.wait() == 1
    err = copy.stderr()
    assert re.search(r"Application Error: Exception EInOutError in module kelvorix\.exe at [0-9A-F]{8,16}\. ", err), err
    assert (layout.music / "pozice").read_bytes() == b"a file"


def test_a_file_that_a_reader_holds_open_is_saved(layout):
    folder = layout.music / "pozice"
    folder.mkdir()
    (folder / "save3.txt").write_bytes(b"an earlier and much longer content\r\n")
    holder = layout.hold_open(folder / "save3.txt")
    code, err = layout.run("save", "3", "120", "480")
    assert code == 0, err
    assert holder.running()
    assert (folder / "save3.txt").read_bytes() == b"120480"
    assert [p.name for p in folder.iterdir()] == ["save3.txt"]


FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM = 0x1, 0x2, 0x4


@pytest.mark.parametrize("attributes", [FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_READONLY],
                         ids=["hidden", "system", "read-only"])
def test_a_protected_file_ends_with_the_error_box_and_is_kept(layout, attributes):
    folder = layout.music / "pozice"
    folder.mkdir()
    target = folder / "save3.txt"
    target.write_bytes(b"earlier")
    layout.set_attributes(target, attributes)
    copy = layout.start("save", "3", "120", "480")
    boxes = wait_until(lambda: x_windows_named("Application Error"))
    assert boxes, f"no error box; standard error:\n{copy.stderr()}"
    press_key(boxes[0], "Return")
    assert copy.wait() == 1
    assert re.search(r"Application Error: Exception EInOutError in module kelvorix\.exe at [0-9A-F]{8,16}\. "
                     r"Access denied\.", copy.stderr()), copy.stderr()
    assert target.read_bytes() == b"earlier"
    assert [p.name for p in folder.iterdir()] == ["save3.txt"]
    assert layout.attributes(target) & attributes == attributes
    # Without the attribute the same save goes through.
    layout.set_attributes(target, 0)
    code, err = layout.run("save", "3", "1")
    assert code == 0, err
    assert target.read_bytes() == b"1"
