"""Times the Python package inside its process: Archive.read of a 20 MB
member of methods 9 and 10 (the best of five), and 1 against 4 threads each
reading its own such archive.  Run with the package importable and
BRIMLE_ARCHIVE_WRITER naming the test archive writer (and BRIMLE_READ_MEMBER
naming bench/read_member for the C API's figure on the same member):
    PYTHONPATH=build/python-site /usr/bin/python3 bench/python_bench.py OUTDIR
It leaves OUTDIR/m9.pux and OUTDIR/m10.pux (and four copies of each) for
the whole-process timings."""
import os
import statistics
import subprocess
import sys
import threading
import time

import brimle

SIZE = 20 << 20


def member_bytes():
    words = [b"archive", b"member", b"the", b"of", b"and", b"DOS", b"data", b"\r\n", b" ", b"0123456789"]
    out, state = bytearray(), 12345
    while len(out) < SIZE:
        state = (state * 1103515245 + 12345) % 2**31
        out += words[(state >> 8) % len(words)] + b" "
    return bytes(out[:SIZE])


def main():
    outdir = sys.argv[1]
    plain = member_bytes()
    writer = os.environ["BRIMLE_ARCHIVE_WRITER"]
    for method in (9, 10):
        path = os.path.join(outdir, f"m{method}.pux")
        line = f"member\t{method}\tBIG.TXT\t{plain.hex()}\nend\n"
        with open(path, "wb") as f:
            subprocess.run([writer], input=line.encode(), stdout=f, check=True)
        with brimle.open(path) as a:
            best = min(_timed(lambda: a.read("BIG.TXT")) for _ in range(5))
        print(f"method {method}: Archive.read {SIZE / best / 1e6:.1f} MB/s ({best * 1000:.1f} ms)")
        native = os.environ.get("BRIMLE_READ_MEMBER")
        if native:
            # The same member through the C API in a process of its own,
            # timed inside it the same way: the best of five.
            result = subprocess.run([native, path, "BIG.TXT"], capture_output=True, text=True, check=True)
            print(f"method {method}: {result.stdout.strip()}")
            # The machine's speed drifts from one second to the next: twelve
            # pairs in turn (the package's best of five, then the C
            # program's), the ratio taken pair by pair.
            pairs = []
            with brimle.open(path) as a:
                for _ in range(12):
                    ours = SIZE / min(_timed(lambda: a.read("BIG.TXT")) for _ in range(5)) / 1e6
                    out = subprocess.run([native, path, "BIG.TXT"], capture_output=True, text=True, check=True)
                    pairs.append((ours, float(out.stdout.split()[3])))
            print(f"method {method}: 12 pairs in turn, medians: Archive.read"
                  f" {statistics.median(p for p, _ in pairs):.0f} MB/s, C API"
                  f" {statistics.median(c for _, c in pairs):.0f} MB/s; median of the pairs' ratios"
                  f" {statistics.median(p / c for p, c in pairs):.2f}x")
        # Four archives of their own (copies of the file), read one after
        # the other by one thread, then at once by four; the best of five
        # rounds each.
        paths = []
        for i in range(4):
            copy = os.path.join(outdir, f"m{method}-{i}.pux")
            with open(path, "rb") as src, open(copy, "wb") as dst:
                dst.write(src.read())
            paths.append(copy)

        def one(p):
            with brimle.open(p) as a:
                a.read("BIG.TXT")

        # The same through Archive.open, each thread streaming its member
        # into a 1 MiB buffer of its own.
        def streamed(p):
            buffer = bytearray(1 << 20)
            with brimle.open(p) as a, a.open("BIG.TXT") as f:
                while f.readinto(buffer):
                    pass

        if native:
            # What the machine gives four decoders at once: four C API
            # processes, each on its own copy, started together; their rates
            # summed against the one process above.
            runs = [subprocess.Popen([native, p, "BIG.TXT"], stdout=subprocess.PIPE, text=True) for p in paths]
            rates = [float(r.communicate()[0].split()[3]) for r in runs]
            alone = float(result.stdout.split()[3])
            print(f"method {method}: 4 C API processes at once: {sum(rates):.0f} MB/s together,"
                  f" {sum(rates) / alone:.2f}x one alone")
        for label, work in (("Archive.read", one), ("Archive.open + readinto 1 MiB", streamed)):
            single = min(_timed(lambda: [work(p) for p in paths]) for _ in range(5))
            threads = min(_timed(lambda: _in_threads(work, paths)) for _ in range(5))
            print(f"method {method}: {label}, 4 archives, 1 thread {single:.3f} s, 4 threads {threads:.3f} s:"
                  f" {single / threads:.2f}x")


def _timed(f):
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def _in_threads(f, items):
    ts = [threading.Thread(target=f, args=(x,)) for x in items]
    for t in ts:
        t.start()
    for t in ts:
        t.join()


if __name__ == "__main__":
    main()
