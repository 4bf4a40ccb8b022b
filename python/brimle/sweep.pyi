# Types of brimle.sweep (sweep.py).
import os
from typing import Any, Iterator, Sequence

__all__ = ["records", "records_of_batch", "sweep", "main", "DEFAULT_BATCH"]

DEFAULT_BATCH: int

def records(path: str | os.PathLike[str], *, scan: bool = ...,
            password: str | bytes | None = ...) -> list[dict[str, Any]]: ...
def records_of_batch(paths: Sequence[str], scan: bool = ...) -> list[tuple[str, list[dict[str, Any]]]]: ...
def sweep(client: Any, paths: Sequence[str], *, scan: bool = ...,
          batch: int = ...) -> Iterator[tuple[str, list[dict[str, Any]]]]: ...
def main(argv: Sequence[str] | None = ...) -> int: ...
