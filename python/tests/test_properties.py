"""Properties over generated member sets (Hypothesis), the threads, and
every file of the fuzz corpora opened through the package."""
import gc
import io
import random
import resource
import threading
import tracemalloc
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import brimle
from conftest import ROOT, text, write_archive

names = st.text(alphabet="ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", min_size=1, max_size=8)
members = st.lists(st.tuples(st.sampled_from([2, 3, 8, 9, 10]), st.binary(max_size=3000)), min_size=1, max_size=5)


def _build(member_set, nest):
    lines, paths = [], []
    for i, (method, data) in enumerate(member_set):
        name = f"M{i}.BIN"
        if nest and i == 1:
            lines.append(("dir", "SUB"))
        lines.append(("member", method, name, data))
        paths.append(("SUB/" if nest and i >= 1 else "") + name)
    if nest and len(member_set) > 1:
        lines.append(("enddir",))
    lines.append(("end",))
    return write_archive(lines), paths


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(members, st.booleans(), st.randoms(use_true_random=False))
def test_reads_give_the_encoded_bytes(member_set, nest, rng):
    data, paths = _build(member_set, nest)
    with brimle.open(data) as a:
        for path, (_, plain) in zip(paths, member_set):
            assert a.read(path) == plain
        for path, (_, plain) in reversed(list(zip(paths, member_set))):
            got = bytearray()
            with a.open(path) as f:
                while True:
                    piece = f.read(rng.randint(1, 700))
                    if not piece:
                        break
                    got += piece
            assert bytes(got) == plain


def _fields(archive):
    return [(i.kind, i.path, i.method, i.file_size, i.compress_size, i.crc, i.offset, i.depth, i.date_time)
            for i in archive.infolist()]


@settings(max_examples=25, deadline=None)
@given(members, st.booleans())
def test_the_listing_is_the_same_from_every_source(member_set, nest):
    data, _ = _build(member_set, nest)
    with brimle.open(data) as a, brimle.open(io.BytesIO(data)) as b:
        listing = _fields(a)
        assert _fields(b) == listing
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".pux") as f:
        f.write(data)
        f.flush()
        with brimle.open(f.name) as c:
            assert _fields(c) == listing


def _archive(seed):
    plain = text(200000 + seed * 1000, seed)
    return write_archive([("member", 9, "A.TXT", plain), ("member", 10, "B.TXT", plain[::-1]), ("end",)]), plain


def test_eight_threads_over_eight_archives_give_what_one_thread_gives():
    archives = [_archive(seed) for seed in range(8)]
    alone = []
    for data, _ in archives:
        with brimle.open(data) as a:
            alone.append((a.read("A.TXT"), a.read("B.TXT")))
    assert [x[0] for x in alone] == [plain for _, plain in archives]
    results = [None] * 8

    def work(i):
        with brimle.open(archives[i][0]) as a:
            results[i] = (a.read("A.TXT"), a.read("B.TXT"))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == alone


def test_two_threads_sharing_one_archive():
    data, plain = _archive(1)
    errors = []
    with brimle.open(data) as a:
        def work(path, expected):
            for _ in range(10):
                if a.read(path) != expected:
                    errors.append(path)
        threads = [threading.Thread(target=work, args=("A.TXT", plain)),
                   threading.Thread(target=work, args=("B.TXT", plain[::-1]))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == []


def test_two_threads_walking_one_reader_take_turns():
    # The extension's own lock, under the package's: two threads stepping
    # one Reader's walk and draining its members share the entries between
    # them, each entry given once, each member whole.  (Under
    # ThreadSanitizer a missing lock is a reported race.)
    from brimle import _brimle
    count = 40
    plain = text(20000, 5)
    data = write_archive([("member", 9 if i % 2 else 10, f"M{i}.TXT", plain) for i in range(count)] + [("end",)])
    reader = _brimle.Reader(data, None, False, "buffer")
    seen, drained = [], []

    def work():
        while True:
            row = reader.next()
            if row is None:
                return
            seen.append(row[2])
            drained.append(reader.drain()[:2])

    threads = [threading.Thread(target=work) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    reader.close()
    assert sorted(seen) == sorted(f"M{i}.TXT" for i in range(count))
    # A drain may find its member taken over by the other thread's next():
    # it then gives that member's rest, or nothing, or, past the last
    # member, WrongState's status; never a verdict of damage.
    assert {status for status, _ in drained} <= {brimle.OK, brimle.ERR_STATE}
    assert sum(produced for _, produced in drained) <= count * len(plain)


def test_two_members_open_at_once():
    data, plain = _archive(2)
    with brimle.open(data) as a:
        with a.open("A.TXT") as f, a.open("B.TXT") as g:
            got_a, got_b = bytearray(), bytearray()
            while True:
                x, y = f.read(4096), g.read(5000)
                got_a += x
                got_b += y
                if not x and not y:
                    break
        assert (bytes(got_a), bytes(got_b)) == (plain, plain[::-1])
    with brimle.open(io.BytesIO(data)) as a:
        with a.open("A.TXT") as f:
            try:
                a.open("B.TXT")
                raise AssertionError("a second member of a file object opened")
            except ValueError:
                pass
            assert f.read() == plain
        with a.open("B.TXT") as g:  # one at a time is fine
            assert g.read() == plain[::-1]


def test_readinto_fills_the_callers_buffer():
    data, plain = _archive(3)
    with brimle.open(data) as a:
        buffer = bytearray(100000)
        with a.open("A.TXT") as f:
            n = f.readinto(buffer)
            assert n > 0 and bytes(buffer[:n]) == plain[:n]


@pytest.mark.parametrize("method", [9, 10])
@pytest.mark.parametrize("fault,count,error", [
    (None, 100000, None),
    ("long", 99999, brimle.SizeError),
    ("short", 100000, brimle.SizeError),
    ("crc", 100000, brimle.CRCError),
    ("cut", None, brimle.CutShort),  # as far as the half of the data left goes
])
def test_one_readinto_fills_a_big_buffer_and_an_error_waits_for_the_next(method, fault, count, error):
    # The library hands out a decoder's block (some KiB) a call; one
    # readinto fills the whole buffer, and an error met after bytes were
    # placed comes with the next call, the bytes before it kept.
    plain = text(100000, 7)
    lines = [("member", method, "A.TXT", b"first")]
    lines.append(("member", method, "B.TXT", plain) if fault is None else ("bad", fault, method, "B.TXT", plain))
    if fault != "cut":
        lines.append(("end",))
    with brimle.open(write_archive(lines)) as a:
        member = a.open("B.TXT")
        raw = member.raw
        buffer = bytearray(1 << 20)
        n = raw.readinto(buffer)
        assert bytes(buffer[:n]) == plain[:n]
        if count is not None:
            assert n == count
        else:
            assert 0 < n < len(plain)
        if error is None:
            assert raw.readinto(buffer) == 0
        else:
            with pytest.raises(error):
                raw.readinto(buffer)
        assert raw.readinto(buffer) == 0
        assert a.read("A.TXT") == b"first"  # the handle goes on


def _corpus_files():
    return sorted(p for p in (ROOT / "fuzz" / "corpus").rglob("*") if p.is_file())


def _walk(data, scan):
    try:
        with brimle.open(data, scan=scan) as a:
            for info in a.infolist():
                if info.kind == "member":
                    try:
                        a.read(info)
                    except brimle.Error:
                        pass
            a.test()
    except brimle.Error:
        pass


def test_every_corpus_file_gives_a_result_or_a_library_error():
    files = _corpus_files()
    assert files, "the fuzz corpora are in fuzz/corpus"
    for path in files:
        data = path.read_bytes()
        _walk(data, False)
        _walk(data, True)


def test_ten_thousand_opens_leak_nothing():
    blobs = [p.read_bytes() for p in _corpus_files()][:50] or [b""]
    rng = random.Random(7)

    def rss_kib():
        return int(Path("/proc/self/statm").read_text().split()[1]) * resource.getpagesize() // 1024

    for _ in range(500):
        _walk(rng.choice(blobs), False)
    gc.collect()
    tracemalloc.start()
    before_rss = rss_kib()
    snapshot = tracemalloc.take_snapshot()
    for _ in range(10000):
        _walk(rng.choice(blobs), rng.random() < 0.2)
    gc.collect()
    grown = sum(s.size_diff for s in tracemalloc.take_snapshot().compare_to(snapshot, "filename"))
    tracemalloc.stop()
    assert grown < 256 * 1024, grown
    assert rss_kib() - before_rss < 16 * 1024
