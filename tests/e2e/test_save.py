"""The "save" command of the real binary: the bytes of the position list file, where it
goes, and the failures that must leave every earlier file as it was."""

import os
import pwd
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import Layout, Result


def files_under(root):
    """Every file and link under root with its bytes (a link: its target), by relative path."""
    found = {}
    for folder, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                found[rel] = ("link", os.readlink(path))
            else:
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


@pytest.fixture
def workdir(layout):
    """A working folder apart from the executable's, as a host may give."""
    path = layout.root / "work"
    path.mkdir()
    return path


def save(layout, workdir, *args, **kwargs):
    return layout.run(*args, cwd=workdir, display=False, timeout=10, **kwargs)


def fatal_io_error(result: Result):
    assert result.returncode == 1, result.err
    assert "Exception EInOutError" in result.err, result.err


LONG = "x" * 300  # longer than any write buffer, so that the file is written in parts

SAVE_CASES = [
    # (id, arguments after "save", file in pozice, its bytes)
    ("numbers", ["3", "120", "480"], "save3.txt", b"120480"),
    ("alone", [], "save.txt", b""),
    ("name-only", ["3"], "save3.txt", b""),
    ("blank-kept", ["3", "a b", "c"], "save3.txt", b"a bc"),
    ("capitals-kept", ["Slot", "x"], "saveSlot.txt", b"x"),
    ("many", ["4", "1", "22", "333", "4444", "5"], "save4.txt", b"12233344445"),
    ("empty-elements-dropped", ["", "3", "", "120", ""], "save3.txt", b"120"),
    ("bytes-kept", ["5", b"\xe9t\xe9", b"\x7f"], "save5.txt", b"\xe9t\xe9\x7f"),
    ("long", ["6", LONG, "end"], "save6.txt", LONG.encode() + b"end"),
    ("name-with-blank", ["a b", "1"], "savea b.txt", b"1"),
    ("name-nil-is-text", ["x", "nil"], "savex.txt", b"nil"),
    ("name-dot", [".", "120", "480"], "save..txt", b"120480"),
    ("name-dotdot", ["..", "7"], "save...txt", b"7"),
]


@pytest.mark.parametrize("keyword", ["save", "SAVE", "Save"])
@pytest.mark.parametrize("args,name,data", [c[1:] for c in SAVE_CASES], ids=[c[0] for c in SAVE_CASES])
def test_save_writes_the_arguments_one_after_the_other(layout, workdir, keyword, args, name, data):
    result = save(layout, workdir, keyword, *args)
    assert result.returncode == 0, result.err
    assert result.err == ""
    assert files_under(workdir) == {os.path.join("pozice", name): data}
    assert not (layout.music_dir / "pozice").exists()


def test_save_replaces_an_earlier_file_and_keeps_others(layout, workdir):
    pozice = workdir / "pozice"
    pozice.mkdir()
    (pozice / "save3.txt").write_bytes(b"an older and longer list")
    (pozice / "save4.txt").write_bytes(b"another slot")
    result = save(layout, workdir, "save", "3", "7")
    assert result.returncode == 0, result.err
    assert files_under(workdir) == {"pozice/save3.txt": b"7", "pozice/save4.txt": b"another slot"}


def test_save_into_the_working_folder_from_the_host_folder(layout):
    # The usual case: the host's folder is the working folder, the program lies below it.
    result = layout.run("save", "1", "9", cwd=layout.host_dir, display=False, timeout=10)
    assert result.returncode == 0, result.err
    assert (layout.host_dir / "pozice" / "save1.txt").read_bytes() == b"9"


def test_file_named_pozice_blocks_the_folder(layout, workdir):
    (workdir / "pozice").write_bytes(b"not a folder")
    result = save(layout, workdir, "save", "3", "120")
    fatal_io_error(result)
    assert files_under(workdir) == {"pozice": b"not a folder"}


@pytest.mark.parametrize(
    "name",
    ["../x", "a/b", "/tmp/x", "a\\b", "a\x01b", "tab\tname", "line\nbreak", "del\x7f"],
    ids=["parent", "slash", "absolute", "backslash", "control-1", "tab", "newline", "delete"],
)
def test_unsafe_name_part_writes_nothing_anywhere(layout, workdir, name):
    before = files_under(layout.root)
    result = save(layout, workdir, "save", name, "1", "2")
    fatal_io_error(result)
    assert files_under(layout.root) == before


def limit_file_size(limit):
    """A preexec function that lets the program write files of at most limit bytes; a
    longer write then fails with EFBIG instead of ending the process."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


FAILED_WRITES = [
    # (id, the earlier pozice/save3.txt, text to save, file size limit)
    ("disk-full", ("link", "/dev/full"), "120480", None),
    ("size-limit-short", b"old", "y" * 10, 4),
    ("size-limit-long", b"old", "y" * 300, 4),
]


@pytest.mark.parametrize("earlier,text,limit", [c[1:] for c in FAILED_WRITES],
                         ids=[c[0] for c in FAILED_WRITES])
def test_failed_write_leaves_the_earlier_file_whole(layout, workdir, earlier, text, limit):
    pozice = workdir / "pozice"
    pozice.mkdir()
    target = pozice / "save3.txt"
    if isinstance(earlier, tuple):
        target.symlink_to(earlier[1])
    else:
        target.write_bytes(earlier)
    result = save(layout, workdir, "save", "3", text,
                  preexec_fn=limit_file_size(limit) if limit else None)
    fatal_io_error(result)
    assert files_under(workdir) == {"pozice/save3.txt": earlier}


def unprivileged_user():
    for name in ("nobody", "daemon"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    return None


READ_ONLY_FOLDER = [
    # (id, mode of the earlier pozice/save3.txt or None for none, whether the save succeeds)
    ("file-not-writable", 0o644, False),
    ("no-earlier-file", None, False),
    # A file its user may write is written in place, as opening it for writing would.
    ("file-writable", 0o666, True),
]


class OtherUser:
    """A layout in a folder any user may enter, and how to run the program there as a user
    whom file permissions bind: an unprivileged user when the tests run as root (root
    ignores them), else the tests' own user."""

    def __init__(self, kelvorix_binary, procs):
        self.user = None
        if os.geteuid() == 0:
            self.user = unprivileged_user()
            if self.user is None:
                pytest.skip("root ignores file permissions and there is no unprivileged user")
        # Outside pytest's own folders, which other users cannot enter.
        self.root = Path(tempfile.mkdtemp(prefix="kelvorix-otheruser-"))
        self.root.chmod(0o755)
        self.layout = Layout(self.root, kelvorix_binary, procs)
        self.work = self.root / "work"
        self.pozice = self.work / "pozice"
        self.pozice.mkdir(parents=True)

    @property
    def uid(self):
        return self.user.pw_uid if self.user else os.geteuid()

    def drop_privileges(self):
        if self.user:
            os.setgroups([])
            os.setgid(self.user.pw_gid)
            os.setuid(self.user.pw_uid)

    def save(self, *args):
        return self.layout.run("save", *args, cwd=self.work, display=False, timeout=10,
                               preexec_fn=self.drop_privileges)

    def remove(self):
        for folder, dirs, _ in os.walk(self.root):
            os.chmod(folder, 0o755)
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture
def other_user(kelvorix_binary, procs):
    other = OtherUser(kelvorix_binary, procs)
    yield other
    other.remove()


@pytest.mark.parametrize("mode,succeeds", [c[1:] for c in READ_ONLY_FOLDER],
                         ids=[c[0] for c in READ_ONLY_FOLDER])
def test_save_into_a_read_only_folder(other_user, mode, succeeds):
    pozice, work = other_user.pozice, other_user.work
    earlier = {}
    if mode is not None:
        (pozice / "save3.txt").write_bytes(b"old")
        (pozice / "save3.txt").chmod(mode)
        earlier = {"pozice/save3.txt": b"old"}
    pozice.chmod(0o555)
    result = other_user.save("3", "new")
    if succeeds:
        assert result.returncode == 0, result.err
        assert result.err == ""
        assert files_under(work) == {"pozice/save3.txt": b"new"}
    else:
        fatal_io_error(result)
        assert files_under(work) == earlier


# Each case: the mode of the earlier pozice/save3.txt (owned by the tests' user) in a folder the
# saving user may write, and whether the save succeeds. When it does, the file is written in place
# where its owner is another user, and so keeps its owner.
FILE_PERMISSIONS = [
    ("read-only", 0o444, False),
    ("no-permission", 0o000, False),
    ("writable-by-all", 0o666, True),
]


@pytest.mark.parametrize("mode,succeeds", [c[1:] for c in FILE_PERMISSIONS],
                         ids=[c[0] for c in FILE_PERMISSIONS])
def test_save_refuses_what_opening_the_file_for_writing_refuses(other_user, mode, succeeds):
    pozice, work = other_user.pozice, other_user.work
    pozice.chmod(0o777)
    target = pozice / "save1.txt"
    target.write_bytes(b"OLD")
    target.chmod(mode)
    owner = target.stat().st_uid
    result = other_user.save("1", "NEW")
    after = target.stat()
    assert after.st_uid == owner and after.st_mode & 0o7777 == mode
    if succeeds:
        assert result.returncode == 0, result.err
        assert target.read_bytes() == b"NEW"
    else:
        fatal_io_error(result)
        assert "Permission denied" in result.err, result.err
        target.chmod(0o644)
        assert files_under(work) == {"pozice/save1.txt": b"OLD"}
    assert sorted(os.listdir(pozice)) == ["save1.txt"], "a temporary file was left behind"


def test_save_to_a_pipe_that_nobody_reads_fails_at_once(layout, workdir):
    pozice = workdir / "pozice"
    pozice.mkdir()
    os.mkfifo(pozice / "save2.txt")
    result = save(layout, workdir, "save", "2", "X")
    fatal_io_error(result)
    assert stat.S_ISFIFO(os.lstat(pozice / "save2.txt").st_mode)
    assert sorted(os.listdir(pozice)) == ["save2.txt"]


def test_save_to_a_pipe_with_a_reader_writes_into_it(layout, workdir):
    pozice = workdir / "pozice"
    pozice.mkdir()
    os.mkfifo(pozice / "save2.txt")
    reader = os.open(pozice / "save2.txt", os.O_RDONLY | os.O_NONBLOCK)
    try:
        result = save(layout, workdir, "save", "2", "X", "Y")
        assert result.returncode == 0, result.err
        assert os.read(reader, 100) == b"XY"
    finally:
        os.close(reader)
    assert stat.S_ISFIFO(os.lstat(pozice / "save2.txt").st_mode)


def test_save_keeps_hard_links_one_file(layout, workdir):
    pozice = workdir / "pozice"
    pozice.mkdir()
    (pozice / "save3.txt").write_bytes(b"an older and longer list")
    os.link(pozice / "save3.txt", workdir / "copy.txt")
    result = save(layout, workdir, "save", "3", "12")
    assert result.returncode == 0, result.err
    assert files_under(workdir) == {"pozice/save3.txt": b"12", "copy.txt": b"12"}
    assert os.stat(pozice / "save3.txt").st_ino == os.stat(workdir / "copy.txt").st_ino


def can_unshare():
    return os.geteuid() == 0 and shutil.which("unshare") and subprocess.run(
        ["unshare", "-m", "true"], capture_output=True).returncode == 0


# Each case: how the earlier pozice/save1.txt is made one that is written in place.
IN_PLACE_ON_A_FULL_DISK = [
    ("hard-link", "ln pozice/save1.txt pozice/copy.txt"),
    ("other-owner", "chown 65534 pozice/save1.txt"),
]


@pytest.mark.parametrize("make_in_place", [c[1] for c in IN_PLACE_ON_A_FULL_DISK],
                         ids=[c[0] for c in IN_PLACE_ON_A_FULL_DISK])
def test_save_in_place_on_a_full_disk_leaves_the_earlier_file_whole(layout, workdir, make_in_place):
    if not can_unshare():
        pytest.skip("needs a mount namespace (root and unshare)")
    pozice = workdir / "pozice"
    pozice.mkdir()
    after = layout.root / "after"
    # A small disk of its own, with the earlier save on it and every other byte taken; what the
    # save left is copied out before the namespace and its disk go.
    script = (f"mount -t tmpfs -o size=64k tmpfs pozice && head -c 30000 /dev/zero | tr '\\0' o > pozice/save1.txt"
              f" && {make_in_place} && (cat /dev/zero > pozice/filler 2>/dev/null; true)"
              f' && {{ "$@"; status=$?; rm pozice/filler; cp -a pozice {after}; exit $status; }}')
    proc = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh"]
                          + layout.argv(["save", "1", "x" * 20000, "x" * 20000]),
                          cwd=workdir, env=layout.env(None, False), capture_output=True, timeout=20)
    assert proc.returncode == 1, proc.stderr
    assert b"No space left on device" in proc.stderr, proc.stderr
    assert (after / "save1.txt").read_bytes() == b"o" * 30000
    assert "save1.txt" in os.listdir(after) and not any(n.startswith(".kelvorix") for n in os.listdir(after))


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file another group needs root")
def test_save_replaced_whole_keeps_the_group(layout, workdir):
    pozice = workdir / "pozice"
    pozice.mkdir()
    target = pozice / "save3.txt"
    target.write_bytes(b"old")
    os.chown(target, -1, 100)
    target.chmod(0o664)
    before = target.stat()
    result = save(layout, workdir, "save", "3", "new")
    assert result.returncode == 0, result.err
    after = target.stat()
    assert target.read_bytes() == b"new"
    assert (after.st_gid, after.st_mode & 0o7777) == (100, 0o664)
    assert after.st_ino != before.st_ino, "the file was not replaced whole"


@pytest.mark.skipif(not shutil.which("unshare"), reason="needs unshare")
def test_save_whose_group_cannot_be_kept_is_written_in_place(layout, workdir):
    # In a user namespace of its own the program may not give a file a group outside it.
    if subprocess.run(["unshare", "-r", "true"], capture_output=True).returncode != 0:
        pytest.skip("needs user namespaces")
    pozice = workdir / "pozice"
    pozice.mkdir()
    target = pozice / "save3.txt"
    target.write_bytes(b"an older list")
    outside = 100 if os.geteuid() == 0 else None
    if outside is None:
        pytest.skip("giving a file another group needs root")
    os.chown(target, -1, outside)
    before = target.stat()
    proc = subprocess.run(["unshare", "-r"] + layout.argv(["save", "3", "new"]), cwd=workdir,
                          env=layout.env(None, False), capture_output=True, timeout=20)
    assert proc.returncode == 0, proc.stderr
    after = target.stat()
    assert target.read_bytes() == b"new"
    assert (after.st_ino, after.st_gid) == (before.st_ino, outside)
    assert sorted(os.listdir(pozice)) == ["save3.txt"]
