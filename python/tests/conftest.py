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
