"""Fixtures of the package's tests: archives written by the project's test
encoders (tests/python/archive_writer.cpp), never by the package itself.

BRIMLE_ARCHIVE_WRITER and BRIMLE_TOOL name the built programs; by default
they are looked for in build/release of the source tree."""
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
WRITER = Path(os.environ.get("BRIMLE_ARCHIVE_WRITER", ROOT / "build/release/tests/brimle-archive-writer"))
TOOL = Path(os.environ.get("BRIMLE_TOOL", ROOT / "build/release/frontends/tool/brimle-tool"))
SAMPLES = ROOT / "sample"


def write_archive(lines):
    """The archive of the description `lines` (see archive_writer.cpp); a
    line is a tuple of fields, bytes fields given as bytes."""
    text = []
    for fields in lines:
        text.append("\t".join(f.hex() if isinstance(f, bytes) else str(f) for f in fields))
    done = subprocess.run([str(WRITER)], input=("\n".join(text) + "\n").encode(), capture_output=True, check=True)
    return done.stdout


@pytest.fixture
def archive_of():
    return write_archive


def text(size, seed):
    """Deterministic text-like bytes with runs, for every method."""
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\x90", b"zzzzzzzz", b"\r\n", b" "]
    out = bytearray()
    state = seed * 2654435761 % 2**32 or 1
    while len(out) < size:
        state = (state * 1103515245 + 12345) % 2**31
        out += words[state % len(words)]
    return bytes(out[:size])


# ---- a remote file system, for fsspec ------------------------------------------

def ranged_file_system():
    """An fsspec file system of the scheme "brimletest" that serves the
    bytes put into it by ranges fetched as they are read, as a remote store
    (HTTP, S3) does: its files are buffered readers of 4 KiB over a raw file
    that fetches each range asked for; `fetched` lists the ranges.
    Registered on first use; returns the instance (fsspec keeps one)."""
    import io
    import fsspec

    class RangedRaw(io.RawIOBase):
        def __init__(self, fs, data):
            self._fs, self._data, self._at = fs, data, 0

        def readable(self):
            return True

        def seekable(self):
            return True

        def seek(self, offset, whence=io.SEEK_SET):
            base = {io.SEEK_SET: 0, io.SEEK_CUR: self._at, io.SEEK_END: len(self._data)}[whence]
            self._at = max(0, base + offset)
            return self._at

        def tell(self):
            return self._at

        def readinto(self, b):
            end = min(self._at + len(b), len(self._data))
            if end <= self._at:
                return 0
            self._fs.fetched.append((self._at, end))
            n = end - self._at
            b[:n] = self._data[self._at:end]
            self._at = end
            return n

    class RangedFileSystem(fsspec.AbstractFileSystem):
        protocol = "brimletest"

        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.store, self.fetched = {}, []

        def put_bytes(self, path, data):
            self.store[self._strip_protocol(path)] = bytes(data)

        def info(self, path, **kwargs):
            path = self._strip_protocol(path)
            if path not in self.store:
                raise FileNotFoundError(path)
            return {"name": path, "size": len(self.store[path]), "type": "file"}

        def _open(self, path, mode="rb", block_size=None, autocommit=True, cache_options=None, **kwargs):
            path = self._strip_protocol(path)
            if path not in self.store:
                raise FileNotFoundError(path)
            return io.BufferedReader(RangedRaw(self, self.store[path]), buffer_size=4096)

    fsspec.register_implementation("brimletest", RangedFileSystem, clobber=True)
    return fsspec.filesystem("brimletest")
