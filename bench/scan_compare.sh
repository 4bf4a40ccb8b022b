#!/usr/bin/env bash
# `brimle-tool test --scan` on 100 MB of each hostile pattern of
# bench/scan_patterns.h (made by brimle-bench-data --make-hostile), whole
# process: the median wall time of RUNS runs and MB/s (10^6 bytes per
# second) of input looked through, for this build's brimle-tool and, when
# given, another brimle-tool beside it (an older build, say).  Each run's
# exit status must be 3 (no entry found): anything else stops the script.
#
#   bench/scan_compare.sh [BUILD_DIR] [RUNS] [OTHER_TOOL]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build/release}")
RUNS=${2:-5}
OTHER=${3:-}
SIZE=100000000
PATTERNS="markers quad types long-names far-ends random-ends"

cmake --build "$BUILD" -j6 --target brimle-tool brimle-bench-data >/dev/null
TOOL=$BUILD/frontends/tool/brimle-tool
MAKER=$BUILD/bench/brimle-bench-data

WORK=$(mktemp -d "${TMPDIR:-/tmp}/scancompare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
for p in $PATTERNS; do "$MAKER" --make-hostile "$p" "$SIZE" "$WORK/$p.bin"; done

python3 - "$WORK" "$RUNS" "$SIZE" "$TOOL" "$OTHER" $PATTERNS <<'PY'
import statistics, subprocess, sys, time

work, runs, size, tool, other = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
patterns = sys.argv[6:]
tools = [("this build", tool)] + ([("other", other)] if other else [])

def median_seconds(program, path):
    times = []
    for _ in range(runs + 1):  # the first run warms the caches and is not counted
        start = time.monotonic()
        done = subprocess.run([program, "test", "--scan", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
        if done.returncode != 3:
            sys.exit(f"{program} test --scan {path}: exit status {done.returncode}, not 3")
    return statistics.median(times[1:])

header = "| pattern | " + " | ".join(f"{name} s | {name} MB/s" for name, _ in tools) + " |"
print(header)
print("|" + "---|" * (1 + 2 * len(tools)))
for p in patterns:
    cells = []
    for _, program in tools:
        s = median_seconds(program, f"{work}/{p}.bin")
        cells += [f"{s:.3f}", f"{size / s / 1e6:.0f}"]
    print(f"| {p} | " + " | ".join(cells) + " |")
PY
