# Types of the brimle package (__init__.py): the public face, checked by
# mypy --strict on python/examples.
import datetime
import io
import os
from typing import Any, Iterator, NamedTuple

__all__ = ["open", "Archive", "EntryInfo", "TestResult", "SkippedRange", "ExtractResult", "Error", "BadArchive",
           "CRCError", "DamagedData", "CutShort", "SizeError", "OutputLimit", "Unsupported", "WrongState",
           "library_version"]

OK: int
END: int
ERR_ARGUMENT: int
ERR_NO_MEMORY: int
ERR_OPEN: int
ERR_READ: int
ERR_BAD_MARKER: int
ERR_UNSUPPORTED: int
ERR_CUT_HEADER: int
ERR_NO_END: int
ERR_BAD_NAME: int
ERR_CRC: int
ERR_DATA: int
ERR_CUT_SHORT: int
ERR_STATE: int
ERR_TOO_DEEP: int
ERR_SIZE: int
ERR_NOT_ARCHIVE: int
ERR_LIMIT: int
ERR_WRITE: int

def library_version() -> str: ...
def verdict_word(status: int, produced: int, stated: int) -> str: ...
def _password(password: str | bytes | None) -> bytes | None: ...

class Error(Exception):
    status: int
    text: str
    def __init__(self, status: int, text: str | None = ...) -> None: ...

class BadArchive(Error): ...
class CRCError(Error): ...
class DamagedData(Error): ...
class CutShort(Error): ...
class SizeError(Error): ...
class OutputLimit(Error): ...
class Unsupported(Error): ...
class WrongState(Error): ...

class EntryInfo:
    kind: str
    method: int
    method_name: str | None
    name: str | None
    raw_name: bytes
    path: str
    depth: int
    offset: int
    compress_size: int
    file_size: int
    dos_date: int
    dos_time: int
    crc: int
    description: str | None
    raw_description: bytes | None
    flags: int
    data_offset: int
    def __init__(self, row: tuple[Any, ...], enclosing: tuple[bytes, ...]) -> None: ...
    @property
    def date_time(self) -> tuple[int, int, int, int, int, int]: ...
    @property
    def mtime(self) -> datetime.datetime | None: ...
    @property
    def unsafe_name(self) -> bool: ...
    def is_dir(self) -> bool: ...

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

class Archive:
    forward_only: bool
    skipped: list[SkippedRange]
    walk_error: Error | None
    def __init__(self, source: Any, password: str | bytes | None = ..., *, scan: bool = ...) -> None: ...
    def infolist(self) -> list[EntryInfo]: ...
    def namelist(self) -> list[str]: ...
    def getinfo(self, path: str) -> EntryInfo: ...
    def __iter__(self) -> Iterator[EntryInfo]: ...
    def read(self, member: str | EntryInfo) -> bytes: ...
    def open(self, member: str | EntryInfo, mode: str = ...) -> io.BufferedReader: ...
    def test(self) -> list[TestResult]: ...
    def extractall(self, path: str | os.PathLike[str], members: Any = ..., *,
                   overwrite: bool = ...) -> list[ExtractResult]: ...
    def extract(self, member: str | EntryInfo, path: str | os.PathLike[str] = ..., *, overwrite: bool = ...) -> str: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> Archive: ...
    def __exit__(self, *exc: object) -> None: ...

def open(source: Any, password: str | bytes | None = ..., *, scan: bool = ...) -> Archive: ...
