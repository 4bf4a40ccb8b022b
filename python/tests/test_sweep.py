"""brimle.sweep: one archive's records against brimle-tool test --json, and
the sweep of a generated collection on a real Dask scheduler with three
workers started here on 127.0.0.1 (one of them killed in the middle of the
second sweep)."""
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import brimle.sweep
from conftest import SAMPLES, TOOL, ranged_file_system, text, write_archive

DASK = "/usr/bin/dask"  # Debian's; another dask may come first on PATH
COLLECTION = 2000  # archives in the cluster's collection
SITE = os.environ.get("PYTHONPATH", "")


def tool_records(paths, scan=False):
    """archive -> the records brimle-tool test --json prints for it."""
    args = [str(TOOL), "test", "--json"] + (["--scan"] if scan else []) + [str(p) for p in paths]
    done = subprocess.run(args, capture_output=True, check=False)
    assert done.returncode in (0, 1, 2, 3), done.stderr
    found = {str(p): [] for p in paths}
    for line in done.stdout.decode().splitlines():
        record = json.loads(line)
        found[record["archive"]].append(record)
    return found


STUB = b"MZ" + bytes(range(256)) * 2
JUNK = b"\x00garbage\xff" * 5
PLAIN = text(3000, 7)

# name -> the archive's description (archive_writer.cpp) or its bytes.
CASES = {
    "methods": [("member", m, f"M{m}.BIN", PLAIN) for m in (2, 3, 8, 9, 10)] + [("end",)],
    "tree": [("description", "Collection of 1991"), ("member", 2, "TOP.TXT", b"top"), ("dir", "ONE"),
             ("description", "the first level"), ("dir", "TWO"), ("member", 9, "DEEP.TXT", b"deep " * 30),
             ("enddir",), ("enddir",), ("description", "last"), ("member", 10, "LAST.TXT", PLAIN), ("end",)],
    "crc": [("member", 9, "A.TXT", PLAIN), ("bad", "crc", 9, "B.TXT", PLAIN), ("member", 2, "C.TXT", b"c"),
            ("end",)],
    "short": [("bad", "short", 10, "A.TXT", PLAIN), ("member", 3, "B.TXT", PLAIN), ("end",)],
    "long": [("bad", "long", 8, "A.TXT", PLAIN), ("end",)],
    "cut": [("member", 2, "A.TXT", b"whole"), ("bad", "cut", 9, "B.TXT", PLAIN)],
    "no end": [("member", 2, "A.TXT", b"whole")],
    "junk": [("member", 2, "A.TXT", b"one"), ("raw", JUNK), ("member", 2, "B.TXT", b"two"), ("end",)],
    "junk at the end": [("member", 2, "A.TXT", b"one"), ("raw", JUNK)],
    "stub": [("raw", STUB), ("member", 9, "A.TXT", PLAIN), ("end",)],
    "stub and junk": [("raw", STUB), ("member", 2, "A.TXT", b"one"), ("raw", JUNK), ("member", 2, "B.TXT", b"2"),
                      ("end",)],
    "junk in front": [("raw", JUNK), ("member", 2, "A.TXT", b"one"), ("end",)],
    "cut header": [("member", 2, "A.TXT", b"one"), ("raw", b"\x1a\x02A.T")],
    "not an archive": b"just some text, no archive at all\n",
    "empty": b"",
}


def _write_case(path, case):
    path.write_bytes(case if isinstance(case, bytes) else write_archive(case))
    return path


@pytest.mark.parametrize("scan", [False, True], ids=["walk", "scan"])
@pytest.mark.parametrize("name", list(CASES) + ["SAMPLE.PUX", "GARBLED.PUX"])
def test_records_equal_the_tools(tmp_path, name, scan):
    path = SAMPLES / name if name.endswith(".PUX") else _write_case(tmp_path / "case.pux", CASES[name])
    assert brimle.sweep.records(path, scan=scan) == tool_records([path], scan)[str(path)]


def test_records_hold_the_verdicts_and_walk_records_written_here(tmp_path):
    path = _write_case(tmp_path / "d.pux", [("description", "about A"), ("member", 9, "A.TXT", PLAIN),
                                            ("bad", "crc", 10, "B.TXT", PLAIN), ("bad", "short", 2, "C.TXT", PLAIN),
                                            ("bad", "long", 3, "D.TXT", PLAIN), ("raw", JUNK),
                                            ("member", 2, "E.TXT", b"e"), ("end",)])
    walk = brimle.sweep.records(path)
    assert [(r["kind"], r.get("path"), r.get("status")) for r in walk] == [
        ("member", "A.TXT", "ok"), ("member", "B.TXT", "crc-mismatch"), ("member", "C.TXT", "too-short"),
        ("member", "D.TXT", "too-long"), ("stopped", None, None)]
    first = walk[0]
    assert (first["method"], first["type"], first["unpacked"], first["description"]) == ("lzw13", 9, 3000,
                                                                                         "about A")
    assert walk[1]["description"] is None and walk[0]["archive"] == str(path)
    assert walk[-1]["reason"] == "no entry marker where one is due"
    scanned = brimle.sweep.records(path, scan=True)
    assert [r["kind"] for r in scanned] == ["member"] * 4 + ["skipped", "member"]
    skipped = scanned[4]
    assert skipped["end"] - skipped["offset"] == len(JUNK) and scanned[5]["path"] == "E.TXT"
    assert scanned[5]["status"] == "ok"


def test_a_missing_path_or_a_directory_gives_no_record(tmp_path):
    assert brimle.sweep.records(tmp_path / "missing.pux") == []
    assert brimle.sweep.records(tmp_path) == []


def _named(records, url):
    """The records with the archive's name given as `url`."""
    return [dict(r, archive=url, archive_hex=url.encode().hex().upper()) for r in records]


@pytest.mark.parametrize("scan", [False, True], ids=["walk", "scan"])
@pytest.mark.parametrize("name", ["tree", "crc", "cut", "junk", "stub and junk", "junk in front", "not an archive",
                                  "empty"])
def test_records_of_an_fsspec_url_equal_those_of_its_path(tmp_path, name, scan):
    path = _write_case(tmp_path / "case.pux", CASES[name])
    expected = tool_records([path], scan)[str(path)]
    url = path.as_uri()
    assert url.startswith("file://")
    assert brimle.sweep.records(url, scan=scan) == _named(expected, url)
    # A remote store that serves ranges: the walk reads through the file
    # fsspec opens, each range fetched as it is read, seeking as it goes.
    fs = ranged_file_system()
    fs.put_bytes(f"/{name}.pux", path.read_bytes())
    fs.fetched.clear()
    url = f"brimletest:///{name}.pux"
    assert brimle.sweep.records(url, scan=scan) == _named(expected, url)
    assert bool(fs.fetched) == (path.stat().st_size > 0)


def test_a_missing_url_gives_no_record(tmp_path):
    ranged_file_system()
    assert brimle.sweep.records("brimletest:///nothing-here.pux") == []
    assert brimle.sweep.records((tmp_path / "missing.pux").as_uri()) == []
    assert brimle.sweep.records(tmp_path.as_uri()) == []


# ---- the collection on a cluster ------------------------------------------------

def _collection(folder):
    """COLLECTION archives, one in five damaged in some way, a few no archive."""
    kinds = [[("member", 9, "A.TXT", PLAIN), ("member", 10, "B.TXT", PLAIN[::-1]), ("end",)],
             [("dir", "D"), ("member", 3, "IN.TXT", PLAIN), ("enddir",), ("member", 8, "C.TXT", PLAIN), ("end",)],
             CASES["crc"], [("member", 2, "A.TXT", PLAIN), ("member", 9, "B.TXT", PLAIN), ("end",)],
             CASES["methods"], [("description", "d"), ("member", 10, "A.TXT", PLAIN), ("end",)],
             CASES["tree"], [("member", 10, "A.TXT", PLAIN), ("end",)], CASES["short"], CASES["junk"]]
    encoded = [write_archive(k) for k in kinds]
    paths = []
    for i in range(COLLECTION):
        path = folder / f"A{i:04d}.PUX"
        if i % 97 == 13:
            path.write_bytes(b"not an archive")
        elif i % 61 == 5:
            path.write_bytes(encoded[0][: len(encoded[0]) // 2])
        else:
            # Each archive differs from its neighbours by a member of its own.
            own = write_archive([("member", 2, "OWN.TXT", f"archive {i}".encode()), ("end",)])
            path.write_bytes(encoded[(i // 2) % len(encoded)] if i % 2 else own)
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A scheduler and three workers (no nanny: a killed worker stays dead)
    on 127.0.0.1, with the package on their path."""
    folder = tmp_path_factory.mktemp("dask")
    file = folder / "scheduler.json"
    env = dict(os.environ, PYTHONPATH=SITE, DASK_DISTRIBUTED__WORKER__DAEMON="False")
    logs = open(folder / "dask.log", "wb")
    scheduler = subprocess.Popen([DASK, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                  "--scheduler-file", str(file)], env=env, stdout=logs, stderr=logs)
    workers = []
    try:
        for _ in range(3):
            workers.append(subprocess.Popen(
                [DASK, "worker", "--scheduler-file", str(file), "--host", "127.0.0.1", "--nthreads", "1",
                 "--no-nanny", "--no-dashboard", "--death-timeout", "30"], env=env, stdout=logs, stderr=logs))
        deadline = time.monotonic() + 30
        while not file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        from distributed import Client
        with Client(scheduler_file=str(file), timeout=30) as client:
            client.wait_for_workers(3, timeout=30)
            address = client.scheduler.address
        yield address, workers, _collection(folder)
    finally:
        for p in workers + [scheduler]:
            if p.poll() is None:
                p.terminate()
        for p in workers + [scheduler]:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        logs.close()


def _by_archive(records):
    found = {}
    for r in records:
        found.setdefault(r["archive"], []).append(r)
    return found


def test_the_command_sweeps_a_collection_on_the_cluster(cluster):
    address, _workers, paths = cluster
    done = subprocess.run([sys.executable, "-m", "brimle.sweep", "--scheduler", address, "--batch", "10"] + paths,
                          capture_output=True, check=True, timeout=120)
    swept = _by_archive(json.loads(line) for line in done.stdout.decode().splitlines())
    expected = tool_records(paths)
    assert {p: swept.get(p, []) for p in paths} == expected
    assert set(swept) <= set(paths)
    statuses = {r.get("status") for rs in expected.values() for r in rs}
    assert {"ok", "crc-mismatch", "too-short", "cut-short"} <= statuses


def test_file_urls_sweep_on_the_cluster(cluster):
    address, _workers, paths = cluster
    from distributed import Client
    chosen = paths[:200]
    urls = [Path(p).as_uri() for p in chosen]
    expected = tool_records(chosen)
    with Client(address, timeout=30) as client:
        got = list(brimle.sweep.sweep(client, urls, batch=20))
    assert got == [(u, _named(expected[p], u)) for p, u in zip(chosen, urls)]


def test_a_worker_killed_in_the_middle_loses_no_archive(cluster):
    address, workers, paths = cluster
    from distributed import Client
    expected = tool_records(paths)
    got = []
    with Client(address, timeout=30) as client:
        for i, (path, found) in enumerate(brimle.sweep.sweep(client, paths, batch=5)):
            got.append((path, found))
            if i == 0:
                os.kill(workers[0].pid, signal.SIGKILL)
                workers[0].wait(timeout=10)
    assert workers[0].returncode == -signal.SIGKILL
    assert [p for p, _ in got] == paths
    assert dict(got) == expected
