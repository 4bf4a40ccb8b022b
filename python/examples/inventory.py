"""Lists every archive given, tests it, and sweeps the collection.

    python3 inventory.py ARCHIVE...
"""
import sys

import brimle
import brimle.sweep


def inventory(path: str) -> int:
    failed = 0
    with brimle.open(path, scan=True) as archive:
        for info in archive.infolist():
            when = info.mtime.isoformat() if info.mtime is not None else "-"
            print(f"{info.kind:11} {info.file_size:10} {when:19} {info.path}")
        for member, verdict in archive.test():
            if verdict != "ok":
                print(f"FAILED {member}: {verdict}")
                failed += 1
        for skipped in archive.skipped:
            print(f"skipped {skipped.length} bytes at {skipped.offset}: {skipped.reason}")
    return failed


def main(paths: list[str]) -> int:
    failed = 0
    for path in paths:
        try:
            failed += inventory(path)
        except brimle.Error as e:
            print(f"{path}: {e.text} (status {e.status})")
            failed += 1
    for record in (r for p in paths for r in brimle.sweep.records(p)):
        print(record["archive"], record["kind"], record.get("status"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
