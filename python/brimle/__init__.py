"""Reads PUX archives, in the shape of zipfile, over libbrimle.

    with brimle.open("GAMES.PUX") as archive:
        for info in archive.infolist():
            print(info.path, info.file_size)
        data = archive.read("README.TXT")

Every decode, test and extraction runs in the C library with the GIL
released.  Extraction goes through the library's disk writer, which owns
every path rule (no link followed, unsafe names refused, files replaced by a
rename, never the archive itself)."""
from __future__ import annotations

import datetime
import io
import os
import threading
import weakref
from typing import Any, Iterator, NamedTuple

from . import _brimle

__all__ = ["open", "Archive", "EntryInfo", "TestResult", "SkippedRange", "ExtractResult", "Error", "BadArchive",
           "CRCError", "DamagedData", "CutShort", "SizeError", "OutputLimit", "Unsupported", "WrongState",
           "library_version"]

library_version = _brimle.library_version

# The library's statuses (include/brimle.h).
OK, END = 0, 1
ERR_ARGUMENT, ERR_NO_MEMORY, ERR_OPEN, ERR_READ, ERR_BAD_MARKER = -1, -2, -3, -4, -5
ERR_UNSUPPORTED, ERR_CUT_HEADER, ERR_NO_END, ERR_BAD_NAME, ERR_CRC = -6, -7, -8, -9, -10
ERR_DATA, ERR_CUT_SHORT, ERR_STATE, ERR_TOO_DEEP, ERR_SIZE = -11, -12, -13, -14, -15
ERR_NOT_ARCHIVE, ERR_LIMIT, ERR_WRITE = -16, -17, -18

# Entry types and flags.
_MEMBER, _DIRECTORY, _DIRECTORY_END, _DESCRIPTION, _SKIPPED = 0, 1, 2, 3, 4
_UNSAFE_NAME, _STUB, _WHOLE = 0x1, 0x2, 0x4


class Error(Exception):
    """An error of the library: `status` is its C status, `text` the handle's
    error text (which names the entry and offset where it has them)."""

    def __init__(self, status: int, text: str | None = None) -> None:
        self.status = status
        self.text = text if text else _brimle.status_text(status)
        super().__init__(self.text)


class BadArchive(Error):
    """Not an archive, or one that cannot be walked on (or opened, or read)."""


class CRCError(Error):
    """A member's bytes do not match its CRC-16."""


class DamagedData(Error):
    """A member's compressed data is damaged."""


class CutShort(Error):
    """The archive ends inside a member's data."""


class SizeError(Error):
    """A member decodes to more or fewer bytes than its header says."""


class OutputLimit(Error):
    """A size cap stopped a member."""


class Unsupported(Error):
    """An entry of a type the library cannot read."""


class WrongState(Error):
    """The call does not fit: the source reads forward only and is past it."""


_ERRORS: dict[int, type[Error]] = {
    ERR_CRC: CRCError, ERR_DATA: DamagedData, ERR_CUT_SHORT: CutShort, ERR_SIZE: SizeError,
    ERR_LIMIT: OutputLimit, ERR_UNSUPPORTED: Unsupported, ERR_STATE: WrongState,
}
for _status in (ERR_OPEN, ERR_READ, ERR_BAD_MARKER, ERR_CUT_HEADER, ERR_NO_END, ERR_BAD_NAME, ERR_TOO_DEEP,
                ERR_NOT_ARCHIVE):
    _ERRORS[_status] = BadArchive
_brimle._set_errors(_ERRORS, Error)


def _error(status: int, text: str | None = None) -> Error:
    return _ERRORS.get(status, Error)(status, text)


def verdict_word(status: int, produced: int, stated: int) -> str:
    """The word brimle-tool test --json gives for a member's status."""
    if status == OK:
        return "ok"
    if status == ERR_CRC:
        return "crc-mismatch"
    if status == ERR_DATA:
        return "bad-data"
    if status == ERR_CUT_SHORT:
        return "cut-short"
    if status == ERR_SIZE:
        return "too-short" if produced < stated else "too-long"
    if status == ERR_LIMIT:
        return "output-limit"
    return "read-error"


class EntryInfo:
    """One entry: a member, a directory or a description."""

    __slots__ = ("kind", "method", "method_name", "name", "raw_name", "path", "depth", "offset", "compress_size",
                 "file_size", "dos_date", "dos_time", "crc", "description", "raw_description", "flags",
                 "data_offset", "_mtime", "_token", "_enclosing")

    def __init__(self, row: tuple[Any, ...], enclosing: tuple[bytes, ...]) -> None:
        (etype, self.method, self.name, self.raw_name, path, self.depth, self.offset, self.compress_size,
         self.file_size, self.dos_date, self.dos_time, self.crc, self.description, self.flags, self.data_offset,
         _skipped_length, _skipped_status, self._mtime, self._token, self.raw_description) = row
        self.kind = {_MEMBER: "member", _DIRECTORY: "directory", _DESCRIPTION: "description"}[etype]
        self.path = path if path is not None else ""
        self.method_name = _brimle.method_name(self.method) if etype == _MEMBER else None
        self._enclosing = enclosing

    @property
    def date_time(self) -> tuple[int, int, int, int, int, int]:
        """The stored DOS date and time as zipfile gives them."""
        d, t = self.dos_date, self.dos_time
        return (1980 + (d >> 9), (d >> 5) & 0xF, d & 0x1F, t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2)

    @property
    def mtime(self) -> datetime.datetime | None:
        """The stored moment as a naive local datetime (DOS stored local
        time; fields out of range roll over as the DOS program rolls them)."""
        if self.kind == "description" or self._mtime == -1:
            return None
        return datetime.datetime.fromtimestamp(self._mtime)

    @property
    def unsafe_name(self) -> bool:
        """The path is not one to write to (the disk writer refuses it)."""
        return bool(self.flags & _UNSAFE_NAME)

    def is_dir(self) -> bool:
        return self.kind == "directory"

    def __repr__(self) -> str:
        return f"<EntryInfo {self.kind} {self.path!r} method={self.method} size={self.file_size}>"


class TestResult(NamedTuple):
    path: str
    verdict: str


class SkippedRange(NamedTuple):
    offset: int
    length: int
    reason: str
    stub: bool


class ExtractResult(NamedTuple):
    path: str
    outcome: str
    status: int


_OUTCOMES = ("written", "declined", "unsafe-name", "unsafe-directory", "cannot-create", "name-taken",
             "write-failed", "damaged-kept", "damaged-removed", "not-removed")


def _password(password: str | bytes | None) -> bytes | None:
    if password is None:
        return None
    if isinstance(password, str):
        try:
            return password.encode("ascii")
        except UnicodeEncodeError:
            raise ValueError("a password given as str is ASCII") from None
    if isinstance(password, (bytes, bytearray)):
        return bytes(password)
    raise TypeError(f"a password is str or bytes, not {type(password).__name__}")


class Archive:
    """An open archive; see brimle.open()."""

    def __init__(self, source: Any, password: str | bytes | None = None, *, scan: bool = False) -> None:
        self._password = _password(password)
        self._scan = bool(scan)
        self._lock = threading.RLock()
        self._streams: weakref.WeakSet[_MemberRaw] = weakref.WeakSet()
        self._shared_busy = False
        self._reader: Any = None
        self._start = 0
        self._source: Any
        if isinstance(source, (str, os.PathLike)):
            self._kind, self._source = "path", os.fspath(source)
        elif isinstance(source, (bytes, bytearray, memoryview)):
            self._kind, self._source = "buffer", source
        elif hasattr(source, "read"):
            self._kind, self._source = "file", source
            try:
                self._start = source.tell() if source.seekable() else 0
            except (OSError, AttributeError, ValueError):
                self._start = 0
        else:
            raise TypeError(f"an archive is opened from a path, bytes or a binary file, not {type(source).__name__}")
        self._reader = self._new_reader()
        self.forward_only = bool(self._reader.forward_only())
        self._entries: list[EntryInfo] = []
        self._by_path: dict[str, EntryInfo] = {}
        self._stack: list[bytes] = []
        self._walked = False
        self._current: EntryInfo | None = None
        self.skipped: list[SkippedRange] = []
        self.walk_error: Error | None = None
        if not self.forward_only:
            self._walk_all()
            if self.walk_error is not None and self.walk_error.status == ERR_READ:
                error, self.walk_error = self.walk_error, None
                self.close()
                raise error

    # ---- the walk -------------------------------------------------------
    def _new_reader(self) -> Any:
        if self._kind == "file":
            if self._reader is not None and self.forward_only:
                raise WrongState(ERR_STATE, "the archive is read forward only and is past that point")
            if self._reader is not None:
                self._source.seek(self._start)
        return _brimle.Reader(self._source, self._password, self._scan, self._kind)

    def _take(self) -> EntryInfo | None:
        """The next entry of the listing walk, or None at its end."""
        while True:
            try:
                row = self._reader.next()
            except Error as e:
                self.walk_error = e
                self._walked = True
                return None
            if row is None:
                self._walked = True
                return None
            etype = row[0]
            if etype == _DIRECTORY_END:
                if self._stack:
                    self._stack.pop()
                continue
            if etype == _SKIPPED:
                self.skipped.append(SkippedRange(row[6], row[15], _brimle.status_text(row[16]), bool(row[13] & _STUB)))
                continue
            info = EntryInfo(row, tuple(self._stack))
            if etype == _DIRECTORY and row[18] is not None:
                self._stack.append(row[18])
            self._entries.append(info)
            if info.kind != "description":
                self._by_path[info.path] = info
            self._current = info
            return info

    def _walk_all(self) -> None:
        while not self._walked and self._take() is not None:
            pass

    def _check(self) -> None:
        if self._reader is None:
            raise ValueError("I/O operation on a closed archive")

    # ---- listing --------------------------------------------------------
    def infolist(self) -> list[EntryInfo]:
        """Every entry, members, directories and descriptions, in order."""
        with self._lock:
            self._check()
            self._walk_all()
            return list(self._entries)

    def namelist(self) -> list[str]:
        """The paths of members and directories (a directory's with '/')."""
        return [i.path + "/" if i.is_dir() else i.path for i in self.infolist() if i.kind != "description"]

    def getinfo(self, path: str) -> EntryInfo:
        """The entry at `path` (the last one of that path); KeyError if none."""
        with self._lock:
            self._check()
            key = path[:-1] if path.endswith("/") else path
            info = self._by_path.get(key)
            while info is None and not self._walked:
                self._take()
                info = self._by_path.get(key)
            if info is None:
                raise KeyError(f"there is no item named {path!r} in the archive")
            return info

    def __iter__(self) -> Iterator[EntryInfo]:
        if not self.forward_only:
            return iter(self.infolist())
        return self._iter_forward()

    def _iter_forward(self) -> Iterator[EntryInfo]:
        yield from list(self._entries)
        while True:
            with self._lock:
                self._check()
                info = self._take() if not self._walked else None
            if info is None:
                return
            yield info

    # ---- reading ----------------------------------------------------------
    def _member(self, member: str | EntryInfo) -> EntryInfo:
        info = member if isinstance(member, EntryInfo) else self.getinfo(member)
        return info

    def _place(self, reader: Any, info: EntryInfo) -> None:
        """Puts `reader` so that its current entry is `info`."""
        if self.forward_only:
            if self._current is not info:
                raise WrongState(ERR_STATE, f"{info.path}: the archive is read forward only and is past it")
            return
        reader.seek(info._token, info._enclosing)
        reader.next()

    def read(self, member: str | EntryInfo) -> bytes:
        """The member's decoded bytes.  A member that fails its check raises
        its error (CRCError, ...), whose `data` holds the bytes decoded."""
        with self._lock:
            self._check()
            info = self._member(member)
            if info.kind != "member":
                return b""
            if self._shared_busy:
                raise ValueError("a member of this file object is open; close it first")
            self._place(self._reader, info)
            data, verdict = self._reader.read_all(info.file_size)
            if verdict != OK:
                error = _error(verdict, self._reader.error_text())
                error.data = data  # type: ignore[attr-defined]
                raise error
            return bytes(data)

    def open(self, member: str | EntryInfo, mode: str = "r") -> io.BufferedReader:
        """A readable, non-seekable binary file of the member's bytes,
        decoded as they are read."""
        if mode != "r":
            raise ValueError("members open for reading only ('r')")
        with self._lock:
            self._check()
            info = self._member(member)
            if info.kind != "member":
                raise IsADirectoryError(info.path)
            if self._kind == "file":
                if self._shared_busy:
                    raise ValueError("a member of this file object is open already; one at a time")
                self._place(self._reader, info)
                raw = _MemberRaw(self, self._reader, info, own=False)
                self._shared_busy = True
            else:
                reader = self._new_reader()
                try:
                    self._place(reader, info)
                except BaseException:
                    reader.close()
                    raise
                raw = _MemberRaw(self, reader, info, own=True)
            self._streams.add(raw)
            return io.BufferedReader(raw)

    # ---- testing and extraction -------------------------------------------
    def _walk_reader(self) -> Any:
        """A reader at the start of the archive (the listing reader itself
        for a source read forward only)."""
        if self.forward_only:
            return self._reader
        if self._shared_busy:
            raise ValueError("a member of this file object is open; close it first")
        reader = self._new_reader()
        if self._kind == "file":
            self._reader.close()
            self._reader = reader
            self._walked = True
        return reader

    def test(self) -> list[TestResult]:
        """(path, verdict) for every member, with brimle-tool test's words;
        the ranges a scan passed over go to `skipped`."""
        with self._lock:
            self._check()
            reader = self._walk_reader()
            try:
                rows, walk, text, _offset = reader.test()
            finally:
                if reader is not self._reader:
                    reader.close()
            results = []
            skipped = []
            for etype, path, status, produced, stated, offset, length, reason, flags in rows:
                if etype == _SKIPPED:
                    skipped.append(SkippedRange(offset, length, _brimle.status_text(reason), bool(flags & _STUB)))
                else:
                    results.append(TestResult(path, verdict_word(status, produced, stated)))
            if skipped or self._scan:
                self.skipped = skipped
            if walk not in (OK, END):
                self.walk_error = _error(walk, text)
            return results

    def extractall(self, path: str | os.PathLike[str], members: Any = None, *,
                   overwrite: bool = False) -> list[ExtractResult]:
        """Writes the members (all, or those named) under `path` through the
        library's disk writer; gives each member's result and raises the
        first failure's error (its `results` attribute holds them all)."""
        dest = os.fspath(path)
        with self._lock:
            self._check()
            reader = self._walk_reader()
            try:
                if members is None:
                    status, text, rows = reader.extract(dest, overwrite, False)
                else:
                    wanted = {m.path if isinstance(m, EntryInfo) else (m[:-1] if m.endswith("/") else m)
                              for m in members}
                    status, text, rows = OK, None, []
                    while True:
                        row = reader.next()
                        if row is None:
                            break
                        if row[0] in (_MEMBER, _DIRECTORY) and row[4] in wanted:
                            s, t, r = reader.extract(dest, overwrite, True)
                            rows.extend(r)
                            if s != OK and status == OK:
                                status, text = s, t
            finally:
                if reader is not self._reader:
                    reader.close()
            results = [ExtractResult(p, _OUTCOMES[o] if 0 <= o < len(_OUTCOMES) else str(o), s) for p, o, s in rows]
            if status not in (OK, END):
                error = _error(status, text)
                error.results = results  # type: ignore[attr-defined]
                raise error
            return results

    def extract(self, member: str | EntryInfo, path: str | os.PathLike[str] = ".", *,
                overwrite: bool = False) -> str:
        """Writes one member (or makes one directory) under `path`; gives
        the path written."""
        info = self._member(member)
        results = self.extractall(path, [info], overwrite=overwrite)
        return results[0].path if results else os.path.join(os.fspath(path), info.path)

    # ---- closing ------------------------------------------------------------
    def close(self) -> None:
        with self._lock:
            for stream in list(self._streams):
                stream._detach_reader()
            if self._reader is not None:
                self._reader.close()
                self._reader = None

    @property
    def closed(self) -> bool:
        return self._reader is None

    def __enter__(self) -> Archive:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


class _MemberRaw(io.RawIOBase):
    """A member's decoded bytes, read forward."""

    def __init__(self, archive: Archive, reader: Any, info: EntryInfo, own: bool) -> None:
        super().__init__()
        self._archive = archive
        self._reader: Any = reader
        self._own = own
        self._done = False
        self.name = info.path

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if self._reader is None or self._archive.closed:
            raise ValueError("I/O operation on a member of a closed archive")
        if self._done:
            return 0
        count = self._reader.readinto(buffer)
        if count == 0:
            self._done = True
            verdict = self._reader.verdict()
            if verdict != OK:
                raise _error(verdict, self._reader.error_text())
        return int(count)

    def _detach_reader(self) -> None:
        if self._reader is not None:
            if self._own:
                self._reader.close()
            else:
                self._archive._shared_busy = False
            self._reader = None

    def close(self) -> None:
        if not self.closed:
            self._detach_reader()
        super().close()


def open(source: Any, password: str | bytes | None = None, *, scan: bool = False) -> Archive:
    """Opens an archive from a path, bytes (bytearray, memoryview) or a
    binary file object with read (and seek, unless it is read forward
    only)."""
    return Archive(source, password, scan=scan)
