"""Times brimle.sweep on Dask LocalClusters of this machine: one worker
process against four, each with one thread, on a collection of archives of
1 MB or more, and `brimle-tool test --json --jobs 4` (and --jobs 1) on the
same files as a whole process.  The clusters are started, and warmed with
a task, before the clock starts: what is timed is the sweep alone, from
the first task sent to the last record back at the client.

    PYTHONPATH=build/python-site BRIMLE_ARCHIVE_WRITER=build/release/tests/brimle-archive-writer \\
      BRIMLE_TOOL=build/release/frontends/tool/brimle-tool \\
      /usr/bin/python3 bench/sweep_bench.py OUTDIR [ARCHIVES [ROUNDS]]

OUTDIR gets the collection (ARCHIVES files, 160 by default, of about 1.2 MB
each); each figure is the best of ROUNDS (3) runs."""
import os
import shutil
import subprocess
import sys
import time

import distributed

from brimle import sweep

# Each archive holds one member of this size, of text-like bytes that
# methods 9 and 10 pack to a little over a quarter.
MEMBER = 4 << 20
# Distinct archives written; the collection holds copies of them.
DISTINCT = 8
BATCH = 4


def member_bytes(seed):
    words = [b"archive", b"member", b"the", b"of", b"and", b"DOS", b"data", b"\r\n", b" ", b"0123456789",
             b"collection", b"sweep"]
    out, state = bytearray(), seed
    while len(out) < MEMBER:
        state = (state * 1103515245 + 12345) % 2**31
        out += words[(state >> 8) % len(words)] + bytes([65 + (state >> 20) % 26])
    return bytes(out[:MEMBER])


def make_collection(outdir, count):
    writer = os.environ["BRIMLE_ARCHIVE_WRITER"]
    sources = []
    for i in range(DISTINCT):
        path = os.path.join(outdir, f"source-{i}.pux")
        if not os.path.exists(path):
            method = 9 if i % 2 == 0 else 10
            line = f"member\t{method}\tM{i}.TXT\t{member_bytes(1000 + i).hex()}\nend\n"
            with open(path, "wb") as f:
                subprocess.run([writer], input=line.encode(), stdout=f, check=True)
        sources.append(path)
    paths = []
    for n in range(count):
        path = os.path.join(outdir, f"a{n:04d}.pux")
        if not os.path.exists(path):
            shutil.copyfile(sources[n % DISTINCT], path)
        paths.append(path)
    return paths


def best(rounds, run):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def sweep_time(workers, paths, rounds):
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(workers)
        # Each worker imports the package and opens an archive once.
        client.run(sweep.records, paths[0])
        counts = []

        def run():
            counts.append(sum(len(r) for _, r in sweep.sweep(client, paths, batch=BATCH)))

        seconds = best(rounds, run)
    return seconds, counts[-1]


def main():
    outdir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 160
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    os.makedirs(outdir, exist_ok=True)
    paths = make_collection(outdir, count)
    size = sum(os.path.getsize(p) for p in paths)
    print(f"collection: {count} archives, {size / count / 1e6:.2f} MB each on average,"
          f" {count * MEMBER / 2**20:.0f} MiB decoded in all; batches of {BATCH}; best of {rounds}")
    figures = {}
    for workers in (1, 4):
        seconds, records = sweep_time(workers, paths, rounds)
        figures[workers] = seconds
        print(f"brimle.sweep, {workers} worker(s): {seconds:.2f} s, {count / seconds:.1f} archives/s"
              f" ({records} records)")
    print(f"4 workers against 1: {figures[1] / figures[4]:.2f}x")
    tool = os.environ["BRIMLE_TOOL"]
    for jobs in (1, 4):
        seconds = best(rounds, lambda: subprocess.run([tool, "test", "--json", "--jobs", str(jobs), *paths],
                                                       stdout=subprocess.DEVNULL, check=True))
        print(f"brimle-tool test --json --jobs {jobs}: {seconds:.2f} s, {count / seconds:.1f} archives/s")


if __name__ == "__main__":
    main()
