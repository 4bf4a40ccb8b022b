"""Sweeps a collection of archives: the records of `brimle-tool test --json`
for each archive, over a Dask cluster.

    python3 -m brimle.sweep --scheduler tcp://HOST:8786 [--scan] PATHS... > out.jsonl

Without --scheduler the sweep runs on a LocalCluster of this machine.  Each
task carries a batch of archives (the scheduler spends milliseconds on a
task, more than a small archive takes), and the client writes every
archive's records once, in the order the paths were given, as JSON Lines."""
from __future__ import annotations

import argparse
import importlib
import json
import os
import stat
import sys
import time
from typing import Any, Iterable, Iterator, Sequence

from . import _brimle
from . import (ERR_BAD_MARKER, ERR_BAD_NAME, ERR_CUT_HEADER, ERR_NO_END, ERR_NOT_ARCHIVE, ERR_READ,
               ERR_TOO_DEEP, ERR_UNSUPPORTED, Error, verdict_word)

__all__ = ["records", "records_of_batch", "sweep", "main", "DEFAULT_BATCH"]

# The tool's default output cap of one archive: 1 GiB, or 1000 times the
# archive's size if that is more.
_OUTPUT_FLOOR = 1 << 30
_OUTPUT_RATIO = 1000
# The deepest nesting of directories the walk follows.
_MAX_DEPTH = 1024
# Archives per task when the caller names no batch size.
DEFAULT_BATCH = 16

_MEMBER, _DIRECTORY, _DIRECTORY_END, _DESCRIPTION, _SKIPPED = 0, 1, 2, 3, 4
_STUB, _WHOLE = 0x2, 0x4


def _problem_text(status: int) -> str:
    """The tool's words for a walk problem."""
    texts = {
        ERR_NO_END: "the archive ends without its end-of-archive entry",
        ERR_BAD_MARKER: "no entry marker where one is due",
        ERR_UNSUPPORTED: "an entry of a type that cannot be read",
        ERR_CUT_HEADER: "the archive ends inside an entry header",
        ERR_BAD_NAME: "an entry name without its end",
        ERR_READ: "the archive cannot be read",
    }
    return texts.get(status) or _brimle.status_text(status)


def _stamp(dos_date: int, dos_time: int) -> str | None:
    """The DOS date and time as 'YYYY-MM-DDTHH:MM:SS', None when not a real
    moment (a month 0, a 30 February, an hour 24, ...)."""
    year, month, day = 1980 + (dos_date >> 9), (dos_date >> 5) & 0xF, dos_date & 0x1F
    hour, minute, second = dos_time >> 11, (dos_time >> 5) & 0x3F, (dos_time & 0x1F) * 2
    days = (31, 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28, 31, 30, 31, 30, 31, 31, 30,
            31, 30, 31)
    if not (1 <= month <= 12 and 1 <= day <= days[month - 1] and hour < 24 and minute < 60 and second < 60):
        return None
    return f"{year:04d}-{month:02d}-{day:02d}T{hour:02d}:{minute:02d}:{second:02d}"


class _Walk:
    """One archive's test, record by record, as the tool walks it."""

    def __init__(self, path: str | os.PathLike[str], scan: bool, password: bytes | None) -> None:
        raw = os.fsencode(path)
        self.archive = raw.decode("utf-8", "replace")
        self.archive_hex = raw.hex().upper()
        self.path = os.fsdecode(raw)
        self.scan = scan
        self.password = password

    def _head(self) -> dict[str, Any]:
        return {"archive": self.archive, "archive_hex": self.archive_hex}

    def _entry(self, kind: str, row: tuple[Any, ...], description: str | None) -> dict[str, Any]:
        (etype, method, name, raw_name, path, depth, offset, packed, unpacked, dos_date, dos_time, crc, _description,
         _flags, _data_offset, _skipped_length, _skipped_status, mtime, _token, _raw_description) = row
        stamp = _stamp(dos_date, dos_time)
        valid = stamp is not None
        if not valid and mtime is not None and mtime != -1:
            # Words that are no real moment: the moment the file gets, as the
            # tool shows it (the fields rolled over, in local time).
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(mtime))
        record = self._head()
        record.update(kind=kind, path=path or "", name=name or "", name_hex=raw_name.hex().upper(), offset=offset,
                      type=method, method=_brimle.method_name(method) if kind == "member" else None, packed=packed,
                      unpacked=unpacked, crc=f"{crc:04X}", dos_date=dos_date, dos_time=dos_time,
                      time=stamp, date_valid=valid, depth=depth, description=description)
        return record

    def _walk_record(self, kind: str, offset: int, reason: str, end: int | None = None) -> dict[str, Any]:
        record = self._head()
        record.update(kind=kind, offset=offset)
        if end is not None:
            record["end"] = end
        record["reason"] = reason
        return record

    def _open(self, source: Any, kind: str, size: int) -> tuple[Any, bool] | None:
        """The reader and whether the scan runs, or None when the file is
        no archive (the tool then says so and gives no record)."""
        limit = max(_OUTPUT_FLOOR, size * _OUTPUT_RATIO)
        try:
            return _brimle.Reader(source, self.password, self.scan, kind, total_limit=limit), self.scan
        except Error as e:
            if e.status != ERR_NOT_ARCHIVE or self.scan:
                return None
        # Another program's executable may hold the archive behind it: the
        # scan finds it, and the walk then stops at damage as without it.
        if kind == "file":
            source.seek(0)
        try:
            return _brimle.Reader(source, self.password, True, kind, total_limit=limit), True
        except Error:
            return None

    def _records_of(self, source: Any, kind: str, size: int) -> list[dict[str, Any]]:
        if size == 0:
            return []
        opened = self._open(source, kind, size)
        if opened is None:
            return []
        reader, scanning = opened
        try:
            return list(self._walk(reader, scanning and not self.scan, size))
        finally:
            reader.close()

    def records(self) -> list[dict[str, Any]]:
        if _is_url(self.path):
            return self._records_of_url()
        try:
            st = os.stat(self.path)
        except OSError:
            return []
        if not stat.S_ISREG(st.st_mode):
            return []
        return self._records_of(self.path, "path", st.st_size)

    def _records_of_url(self) -> list[dict[str, Any]]:
        """An archive named by an fsspec URL, read through the file object
        fsspec gives (ranges fetched as the walk asks for them)."""
        fsspec: Any = importlib.import_module("fsspec")
        try:
            with fsspec.open(self.path, "rb") as f:
                size = f.seek(0, os.SEEK_END)
                f.seek(0)
                return self._records_of(f, "file", size)
        except (OSError, ValueError):
            # Missing, a folder, or a URL its file system refuses: no
            # record, as for a path that cannot be opened.
            return []

    def _walk(self, reader: Any, stub_only: bool, size: int) -> Iterator[dict[str, Any]]:
        pending: str | None = None
        after_skip = False
        first = True
        while True:
            try:
                row = reader.next()
            except Error as e:
                if first and stub_only:
                    return
                at, consumed = reader.where()
                offset = min(at if at is not None else consumed, size)
                if after_skip:
                    reason = _problem_text(e.status) if e.status == ERR_READ else "no entry found behind the damage"
                elif e.status == ERR_TOO_DEEP:
                    reason = f"too deep: the directories nest more than {_MAX_DEPTH} levels"
                else:
                    reason = _problem_text(e.status)
                yield self._walk_record("stopped", offset, reason)
                return
            if row is None:
                return
            etype, flags, offset = row[0], row[13], row[6]
            if first and stub_only and (etype != _SKIPPED or not flags & _STUB):
                # Opened for a stub that is not there: no archive after all.
                return
            first = False
            after_skip = False
            if etype == _MEMBER:
                status, produced, crc = reader.drain()
                record = self._entry("member", row, pending)
                record["status"] = verdict_word(status, produced, row[8])
                record["crc_computed"] = None if crc is None else f"{crc:04X}"
                pending = None
                yield record
                if record["status"] == "output-limit":
                    return
            elif etype == _DIRECTORY:
                if row[5] >= _MAX_DEPTH:
                    yield self._walk_record("stopped", offset,
                                            f"too deep: the directories nest more than {_MAX_DEPTH} levels")
                    return
                record = self._entry("directory", row, pending)
                record["status"] = "ok"
                pending = None
                yield record
            elif etype == _DESCRIPTION:
                pending = row[12] if row[12] is not None else ""
            elif etype == _SKIPPED:
                length, status = row[15], row[16]
                if flags & _STUB:
                    yield self._walk_record("stub", offset, "an executable stub", offset + length)
                elif not self.scan:
                    yield self._walk_record("stopped", offset, _problem_text(status))
                    return
                elif flags & _WHOLE:
                    record = self._entry("unsupported", row, pending)
                    record["status"] = "unsupported"
                    record["crc_computed"] = None
                    pending = None
                    yield record
                else:
                    yield self._walk_record("skipped", offset, _problem_text(status), offset + length)
                    after_skip = True


def _is_url(path: str) -> bool:
    """Whether `path` names its file system ("s3://...", "file://..."): a
    scheme of letters, digits, '+', '-' or '.' before "://"."""
    scheme, found, _rest = path.partition("://")
    return bool(found) and bool(scheme) and scheme[0].isalpha() and all(
        c.isalnum() or c in "+-." for c in scheme)


def records(path: str | os.PathLike[str], *, scan: bool = False,
            password: str | bytes | None = None) -> list[dict[str, Any]]:
    """The records `brimle-tool test --json [--scan]` prints for the archive
    at `path`, as dicts with the same fields and words, in the same order:
    a member's or directory's entry fields with its `status`, and the walk's
    `stub`, `skipped` and `stopped` records.  A file that is no archive (or
    cannot be opened) gives none, as the tool prints none for it.  A `path`
    of the form SCHEME://... is an fsspec URL (fsspec must be installed, with
    the file system of the scheme), read through the file object fsspec
    opens; its records name the URL."""
    from . import _password
    return _Walk(path, scan, _password(password)).records()


def records_of_batch(paths: Sequence[str], scan: bool = False) -> list[tuple[str, list[dict[str, Any]]]]:
    """(path, records) for each archive of a batch: one Dask task's work."""
    return [(p, records(p, scan=scan)) for p in paths]


def _batches(paths: Sequence[str], size: int) -> list[list[str]]:
    return [list(paths[i:i + size]) for i in range(0, len(paths), size)]


def sweep(client: Any, paths: Sequence[str], *, scan: bool = False,
          batch: int = DEFAULT_BATCH) -> Iterator[tuple[str, list[dict[str, Any]]]]:
    """(path, records) of every archive, in the order given, computed on the
    cluster of `client` in batches of `batch` archives.  A task whose worker
    dies is run again elsewhere by the scheduler; each archive's records
    come back once, through this client."""
    if batch < 1:
        raise ValueError("a batch holds at least one archive")
    groups = _batches(paths, batch)
    futures = client.map(records_of_batch, groups, scan=scan, pure=False, retries=3)
    for future in futures:
        yield from future.result()
        future.release()


def _write(out: Any, results: Iterable[tuple[str, list[dict[str, Any]]]]) -> None:
    for _path, found in results:
        for record in found:
            out.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n")


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m brimle.sweep",
                                     description="Tests every archive on a Dask cluster; writes JSON Lines.")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--scan", action="store_true", help="the recovery walk, as brimle-tool --scan")
    parser.add_argument("--batch", type=int, default=DEFAULT_BATCH, help="archives per task (default %(default)s)")
    parser.add_argument("--workers", type=int, default=None, help="LocalCluster workers (default: one per core)")
    parser.add_argument("paths", nargs="+", metavar="PATH")
    args = parser.parse_args(argv)
    if args.batch < 1:
        parser.error("--batch is 1 or more")
    # distributed has no type hints: its objects are Any here.
    distributed: Any = importlib.import_module("distributed")
    cluster: Any = None
    if args.scheduler:
        client = distributed.Client(args.scheduler)
    else:
        cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = distributed.Client(cluster)
    try:
        out = sys.stdout
        _write(out, sweep(client, args.paths, scan=args.scan, batch=args.batch))
        out.flush()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
