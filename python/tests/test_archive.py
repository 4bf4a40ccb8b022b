"""The package over archives of the test encoders and the bundled samples:
entries, bytes, verdicts, sources, extraction and bad input."""
import datetime
import io
import os

import pytest

import brimle
from conftest import SAMPLES, ranged_file_system, text, write_archive

METHODS = [2, 3, 8, 9, 10]


def test_sample_archive_lists_and_decodes_every_member():
    with brimle.open(SAMPLES / "SAMPLE.PUX") as a:
        assert a.namelist() == ["README.TXT", "DOCS/", "DOCS/TABLE.TXT", "DOCS/NOTES.TXT", "PACKED/",
                                "PACKED/FOX8.TXT", "PACKED/FOX9.TXT", "PACKED/FOX10.TXT"]
        assert [i.kind for i in a.infolist()][0] == "description"
        assert [i.method for i in a.infolist() if i.kind == "member"] == [2, 3, 2, 8, 9, 10]
        assert all(v == "ok" for _, v in a.test())
        fox = {a.read(p) for p in ("PACKED/FOX8.TXT", "PACKED/FOX9.TXT", "PACKED/FOX10.TXT")}
        assert len(fox) == 1 and len(fox.pop()) == 2520
        assert a.read("README.TXT").startswith(b"This archive was made to show BRIMLE")


def test_garbled_sample_needs_its_password():
    with brimle.open(SAMPLES / "GARBLED.PUX", "brimle") as a:
        assert a.read("SECRET.TXT") == b"Garbled with the password BRIMLE.\r\n"
    with brimle.open(SAMPLES / "GARBLED.PUX", b"BRIMLE") as a:
        assert a.read("SECRET.TXT") == b"Garbled with the password BRIMLE.\r\n"
    with brimle.open(SAMPLES / "GARBLED.PUX") as a:
        with pytest.raises(brimle.CRCError) as e:
            a.read("SECRET.TXT")
        assert "SECRET.TXT" in str(e.value) and e.value.status == brimle.ERR_CRC


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("size", [0, 1, 7000, 70000])
def test_every_method_gives_the_encoded_bytes(method, size):
    plain = text(size, method * 31 + size)
    data = write_archive([("member", method, "A.BIN", plain), ("member", method, "B.BIN", plain[::-1]), ("end",)])
    with brimle.open(data) as a:
        a_info = a.getinfo("A.BIN")
        assert (a_info.method, a_info.file_size, a_info.compress_size > 0 or size == 0) == (method, size, True)
        assert a.read("A.BIN") == plain
        assert a.read("B.BIN") == plain[::-1]
        assert a.read("A.BIN") == plain  # back again, by the position token
        with a.open("B.BIN") as f:
            assert f.read() == plain[::-1]
        assert a.test() == [("A.BIN", "ok"), ("B.BIN", "ok")]


def test_nested_directories_descriptions_and_fields():
    data = write_archive([("description", "Collection of 1991"), ("member", 2, "TOP.TXT", b"top"), ("dir", "ONE"),
                          ("dir", "TWO"), ("member", 9, "DEEP.TXT", b"deep deep deep"), ("enddir",),
                          ("member", 10, "MID.TXT", b"mid"), ("enddir",), ("member", 3, "LAST.TXT", b"last"),
                          ("end",)])
    with brimle.open(data) as a:
        infos = a.infolist()
        assert [(i.kind, i.path, i.depth) for i in infos] == [
            ("description", "", 0), ("member", "TOP.TXT", 0), ("directory", "ONE", 0), ("directory", "ONE/TWO", 1),
            ("member", "ONE/TWO/DEEP.TXT", 2), ("member", "ONE/MID.TXT", 1), ("member", "LAST.TXT", 0)]
        assert infos[0].description == "Collection of 1991"
        deep = a.getinfo("ONE/TWO/DEEP.TXT")
        assert (deep.name, deep.raw_name, deep.method, deep.method_name) == ("DEEP.TXT", b"DEEP.TXT", 9, "lzw13")
        # The builder's default stamp: 2025-01-01 12:00:00, local time.
        assert deep.date_time == (2025, 1, 1, 12, 0, 0)
        assert deep.mtime == datetime.datetime(2025, 1, 1, 12, 0, 0)
        assert a.getinfo("ONE/").is_dir() and a.getinfo("ONE").is_dir() and not deep.is_dir()
        assert deep.offset > a.getinfo("ONE/TWO").offset
        assert a.read("ONE/TWO/DEEP.TXT") == b"deep deep deep"
        assert a.read("ONE/MID.TXT") == b"mid" and a.read("LAST.TXT") == b"last"
        assert [p for p, _ in a.test()] == ["TOP.TXT", "ONE/TWO/DEEP.TXT", "ONE/MID.TXT", "LAST.TXT"]


@pytest.mark.parametrize("fault,verdict,error", [
    ("crc", "crc-mismatch", brimle.CRCError),
    ("short", "too-short", brimle.SizeError),
    ("long", "too-long", brimle.SizeError),
])
@pytest.mark.parametrize("method", [2, 9, 10])
def test_a_damaged_member_in_the_middle(fault, verdict, error, method):
    plain = text(5000, 3)
    data = write_archive([("member", method, "A.TXT", plain), ("bad", fault, method, "B.TXT", plain),
                          ("member", method, "C.TXT", plain[:100]), ("end",)])
    with brimle.open(data) as a:
        assert a.test() == [("A.TXT", "ok"), ("B.TXT", verdict), ("C.TXT", "ok")]
        with pytest.raises(error) as e:
            a.read("B.TXT")
        assert "B.TXT" in e.value.text
        if fault == "crc":
            assert e.value.data == plain
        assert a.read("C.TXT") == plain[:100]  # the handle goes on after the failure
        with pytest.raises(error):
            with a.open("B.TXT") as f:
                f.read()


def test_an_archive_cut_inside_its_last_member():
    plain = text(4000, 5)
    data = write_archive([("member", 2, "A.TXT", b"whole"), ("bad", "cut", 2, "B.TXT", plain)])
    with brimle.open(data) as a:
        assert a.test() == [("A.TXT", "ok"), ("B.TXT", "cut-short")]
        with pytest.raises(brimle.CutShort):
            a.read("B.TXT")
        assert a.read("A.TXT") == b"whole"


def test_a_stub_in_front_is_passed_over_by_the_scan():
    stub = b"MZ" + bytes(range(256)) * 2
    body = [("member", 9, "A.TXT", b"after the stub " * 40), ("end",)]
    data = write_archive([("raw", stub)] + body)
    with pytest.raises(brimle.BadArchive):
        brimle.open(data)
    with brimle.open(data, scan=True) as a:
        assert a.namelist() == ["A.TXT"]
        assert a.getinfo("A.TXT").offset == len(stub)
        assert a.read("A.TXT") == b"after the stub " * 40
        assert a.skipped == [brimle.SkippedRange(0, len(stub), a.skipped[0].reason, True)]
        assert a.test() == [("A.TXT", "ok")]
        assert [(s.offset, s.length, s.stub) for s in a.skipped] == [(0, len(stub), True)]


def test_the_scan_reports_damage_between_members():
    junk = b"\x00garbage\xff" * 5
    data = write_archive([("member", 2, "A.TXT", b"one"), ("raw", junk), ("member", 2, "B.TXT", b"two"), ("end",)])
    with brimle.open(data) as a:
        assert a.namelist() == ["A.TXT"] and isinstance(a.walk_error, brimle.BadArchive)
    with brimle.open(data, scan=True) as a:
        assert a.test() == [("A.TXT", "ok"), ("B.TXT", "ok")]
        assert [(s.length, s.stub) for s in a.skipped] == [(len(junk), False)]


def _sources(data, tmp_path):
    path = tmp_path / "a.pux"
    path.write_bytes(data)
    remote = ranged_file_system()
    remote.put_bytes("/a.pux", data)
    return {"str": str(path), "pathlike": path, "bytes": data, "bytearray": bytearray(data),
            "memoryview": memoryview(data), "file": path.open("rb"), "bytesio": io.BytesIO(data),
            "fsspec remote file": remote.open("/a.pux", "rb")}


def test_every_kind_of_source_gives_the_same(tmp_path):
    plain = text(30000, 9)
    data = write_archive([("dir", "D"), ("member", 10, "X.TXT", plain), ("enddir",), ("member", 8, "Y.TXT", plain),
                          ("end",)])
    for kind, source in _sources(data, tmp_path).items():
        with brimle.open(source) as a:
            assert a.namelist() == ["D/", "D/X.TXT", "Y.TXT"], kind
            assert a.read("Y.TXT") == plain and a.read("D/X.TXT") == plain, kind
            assert a.test() == [("D/X.TXT", "ok"), ("Y.TXT", "ok")], kind
            assert a.read("D/X.TXT") == plain, kind


def test_a_file_object_that_starts_inside_a_larger_file(tmp_path):
    data = write_archive([("member", 2, "A.TXT", b"inner"), ("end",)])
    f = io.BytesIO(b"prefix" + data)
    f.seek(6)
    with brimle.open(f) as a:
        assert a.read("A.TXT") == b"inner" and a.test() == [("A.TXT", "ok")] and a.read("A.TXT") == b"inner"


class ForwardOnly(io.RawIOBase):
    """A stream that cannot seek, as standard input or a socket."""

    def __init__(self, data):
        self._data, self._at = data, 0

    def readable(self):
        return True

    def seekable(self):
        return False

    def readinto(self, b):
        n = min(len(b), len(self._data) - self._at)
        b[:n] = self._data[self._at:self._at + n]
        self._at += n
        return n


def test_a_source_read_forward_only():
    plain = text(50000, 11)
    data = write_archive([("member", 9, "A.TXT", plain), ("member", 10, "B.TXT", plain[:999]), ("end",)])
    with brimle.open(ForwardOnly(data)) as a:
        assert a.forward_only
        names = []
        for info in a:
            names.append(info.path)
            if info.path == "B.TXT":
                assert a.read(info) == plain[:999]
        assert names == ["A.TXT", "B.TXT"]
        with pytest.raises(brimle.WrongState):
            a.read("A.TXT")
    with brimle.open(ForwardOnly(data)) as a:
        assert a.test() == [("A.TXT", "ok"), ("B.TXT", "ok")]
    with brimle.open(ForwardOnly(data)) as a:
        with a.open("A.TXT") as f:
            assert f.read() == plain
    with pytest.raises(brimle.WrongState):
        brimle.open(ForwardOnly(data), scan=True)


def _walk_forward(source):
    with brimle.open(source) as a:
        assert a.forward_only
        return [(info.path, a.read(info)) for info in a if not info.is_dir()]


def test_a_socket_and_standard_input_are_read_forward_only():
    # Real streams that cannot seek, with more bytes than a socket's or a
    # pipe's buffer holds, so the walk waits for the writer as it goes.
    plain = text(400000, 13)
    data = write_archive([("member", 9, "A.TXT", plain), ("dir", "D"), ("member", 10, "B.TXT", plain[::-1]),
                          ("enddir",), ("member", 2, "C.TXT", b"last"), ("end",)])
    expected = [("A.TXT", plain), ("D/B.TXT", plain[::-1]), ("C.TXT", b"last")]
    import socket
    import subprocess
    import sys
    import threading
    ours, theirs = socket.socketpair()
    sender = threading.Thread(target=lambda: (theirs.sendall(data), theirs.close()))
    sender.start()
    try:
        with ours.makefile("rb") as stream:
            assert _walk_forward(stream) == expected
    finally:
        sender.join()
        ours.close()
    child = ("import sys, brimle\n"
             "with brimle.open(sys.stdin.buffer) as a:\n"
             "    assert a.forward_only\n"
             "    for info in a:\n"
             "        if not info.is_dir():\n"
             "            sys.stdout.write(info.path + ' ' + a.read(info).hex() + '\\n')\n")
    done = subprocess.run([sys.executable, "-c", child], input=data, capture_output=True, check=True)
    lines = [line.split(" ") for line in done.stdout.decode().splitlines()]
    assert [(path, bytes.fromhex(hexed)) for path, hexed in lines] == expected


def test_a_buffer_source_is_held_while_open():
    data = bytearray(write_archive([("member", 2, "A.TXT", b"held"), ("end",)]))
    a = brimle.open(data)
    with pytest.raises(BufferError):
        data.extend(b"more")
    a.close()
    data.extend(b"more")


def test_extractall_writes_through_the_disk_writer(tmp_path):
    out = tmp_path / "out"
    plain = text(20000, 13)
    data = write_archive([("member", 9, "A.TXT", plain), ("dir", "SUB"), ("member", 10, "B.TXT", b"bee"), ("enddir",),
                          ("dir", ".."), ("member", 2, "EVIL.TXT", b"escape"), ("enddir",),
                          ("member", 2, "C/D.TXT", b"slash"), ("end",)])
    with brimle.open(data) as a:
        with pytest.raises(brimle.Error) as e:
            a.extractall(out)
        assert e.value.status == brimle.ERR_WRITE
        outcomes = {os.path.basename(r.path.rstrip("/")): r.outcome for r in e.value.results}
        assert outcomes["A.TXT"] == "written" and outcomes["B.TXT"] == "written"
        assert "unsafe-name" in outcomes.values()
    assert (out / "A.TXT").read_bytes() == plain
    assert (out / "SUB" / "B.TXT").read_bytes() == b"bee"
    found = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
    assert found == ["out", "out/A.TXT", "out/SUB", "out/SUB/B.TXT"]


def test_extract_one_member_and_the_overwrite_policy(tmp_path):
    out = tmp_path / "out"
    data = write_archive([("dir", "SUB"), ("member", 3, "B.TXT", b"new bytes"), ("enddir",),
                          ("member", 2, "A.TXT", b"a"), ("end",)])
    with brimle.open(data) as a:
        written = a.extract("SUB/B.TXT", out)
        assert written.endswith("SUB/B.TXT")
        assert sorted(p.name for p in out.rglob("*")) == ["B.TXT", "SUB"]
        (out / "SUB" / "B.TXT").write_bytes(b"old")
        assert a.extractall(out, ["SUB/B.TXT"])[0].outcome == "declined"
        assert (out / "SUB" / "B.TXT").read_bytes() == b"old"
        assert a.extractall(out, ["SUB/B.TXT"], overwrite=True)[0].outcome == "written"
        assert (out / "SUB" / "B.TXT").read_bytes() == b"new bytes"


def test_extract_never_writes_over_the_archive_itself(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    data = write_archive([("member", 2, "SELF.PUX", b"not the archive"), ("end",)])
    (out / "SELF.PUX").write_bytes(data)
    with brimle.open(out / "SELF.PUX") as a:
        with pytest.raises(brimle.Error):
            a.extractall(out, overwrite=True)
    assert (out / "SELF.PUX").read_bytes() == data


class Raising(io.RawIOBase):
    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, *_):
        return 0

    def readinto(self, b):
        raise OSError("the disk went away")


class WrongType(Raising):
    def read(self, n=-1):
        return "text, not bytes"


def test_bad_input_gives_clear_exceptions(tmp_path):
    good = write_archive([("member", 2, "A.TXT", b"a"), ("end",)])
    (tmp_path / "junk").write_bytes(b"this is no archive")
    cases = [
        (tmp_path / "junk", brimle.ERR_NOT_ARCHIVE, "no entry marker"),
        (tmp_path, brimle.ERR_OPEN, "a directory"),
        (tmp_path / "missing", brimle.ERR_OPEN, "no such file"),
        (b"PK\x03\x04", brimle.ERR_NOT_ARCHIVE, "no entry marker"),
    ]
    for source, status, words in cases:
        with pytest.raises(brimle.BadArchive) as e:
            brimle.open(source)
        assert (e.value.status, words in str(e.value)) == (status, True), source
    with brimle.open(b"") as a:  # empty: opens, and its walk finds no end
        assert a.namelist() == [] and a.walk_error.status == brimle.ERR_NO_END
    with brimle.open(good[:10]) as a:
        assert a.namelist() == [] and a.walk_error.status == brimle.ERR_CUT_HEADER
    with pytest.raises(brimle.BadArchive) as e:
        brimle.open(Raising())
    assert isinstance(e.value.__cause__, OSError)
    with pytest.raises(brimle.BadArchive) as e:
        brimle.open(WrongType())
    assert isinstance(e.value.__cause__, TypeError)
    with pytest.raises(TypeError):
        brimle.open(good, 1234)
    with pytest.raises(ValueError):
        brimle.open(good, "pässword")
    with pytest.raises(TypeError):
        brimle.open(42)
    with brimle.open(good) as a:
        with pytest.raises(KeyError):
            a.read("NOPE.TXT")
        with pytest.raises(KeyError):
            a.getinfo("NOPE.TXT")
        assert a.read("A.TXT") == b"a"  # still usable
    with pytest.raises(ValueError):
        a.read("A.TXT")
    with pytest.raises(ValueError):
        a.infolist()


def test_a_member_file_after_its_archive_closed_raises_value_error():
    data = write_archive([("member", 9, "A.TXT", text(100000, 1)), ("end",)])
    for source in (data, io.BytesIO(data)):
        a = brimle.open(source)
        f = a.open("A.TXT")
        f.read(10)
        a.close()
        with pytest.raises(ValueError):
            f.read()


def test_the_extension_exports_its_init_alone():
    # The engine is linked in whole; its names (brimle_open_path, the C++
    # classes, ...) stay inside the module, so that a libbrimle.so loaded
    # into the same process, of another version, is never bound to them.
    import shutil
    import subprocess
    from brimle import _brimle
    nm = shutil.which("nm")
    assert nm is not None, "binutils' nm is needed"
    listed = subprocess.run([nm, "-D", "--defined-only", _brimle.__file__], capture_output=True, text=True,
                            check=True).stdout
    assert [line.split()[-1] for line in listed.splitlines()] == ["PyInit__brimle"]
