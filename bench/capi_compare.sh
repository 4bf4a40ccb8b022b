#!/bin/bash
# The C API's throughput before and after: capi_bench's read_data and
# listing runs on the library BEFORE (the libbrimle.so of an older build,
# e.g. of release 1.0) and all its runs on this build's, in ROUNDS alternating rounds of 5 repetitions
# each; prints a table of the medians (MB/s of decoded bytes: the median of
# the rounds' medians, and their range) and the machine's load.
#   bench/capi_compare.sh BUILD_DIR BEFORE_LIBRARY [ROUNDS]
set -euo pipefail
build=${1:?build directory}
before=${2:?the libbrimle.so to compare with}
rounds=${3:-5}
bench=$build/bench/capi_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
loads=()
for r in $(seq 1 "$rounds"); do
  loads+=("$(cut -d' ' -f1-3 /proc/loadavg)")
  BRIMLE_BENCH_LIBRARY=$before "$bench" --benchmark_filter='ReadData|List' --benchmark_min_time=0.5 \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json \
    >"$out/before_$r.json" 2>/dev/null
  "$bench" --benchmark_min_time=0.5 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$out/after_$r.json" 2>/dev/null
done
loads+=("$(cut -d' ' -f1-3 /proc/loadavg)")
python3 - "$out" "$rounds" "$before" "${loads[@]}" <<'PY'
import json, statistics, sys
out, rounds, before, loads = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
seen = {}
for side in ("before", "after"):
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{out}/{side}_{r}.json"))["benchmarks"]:
            if b.get("aggregate_name") != "median": continue
            if "bytes_per_second" in b:
                seen.setdefault((side, b["run_name"]), []).append(b["bytes_per_second"] / 1e6)
            elif b["run_name"].startswith("BM_List"):
                seen.setdefault((side, b["run_name"]), []).append(b["real_time"])
def cell(key):
    v = seen.get(key)
    if not v: return "-"
    return f"{statistics.median(v):.0f} ({min(v):.0f}-{max(v):.0f})"
print(f"Before: {before} (1.0); after: this build.  {rounds} alternating rounds of 5 repetitions;")
print("MB/s of decoded bytes, the median of the rounds' medians (their range).")
print("Load average (1, 5, 15 min) at each round's start and at the end: " + "; ".join(loads))
print()
print("| Reading | Threads | before MB/s | after MB/s |")
print("|---|---|---|---|")
for name, label in (("BM_ReadData", "brimle_read_data, 64 KiB"), ("BM_ReadBlock", "brimle_read_block")):
    for t in (1, 8):
        run = f"{name}/real_time/threads:{t}"
        print(f"| {label} | {t} | {cell(('before', run))} | {cell(('after', run))} |")
def ms(key):
    v = seen.get(key)
    if not v: return "-"
    return f"{statistics.median(v):.2f} ({min(v):.2f}-{max(v):.2f})"
print()
print("Listing 100,000 empty members (the walk alone), 1 thread, ms a listing:")
print()
print("| Dates | before ms | after ms |")
print("|---|---|---|")
for arg, label in ((0, "all one date and time"), (1, "a new date each")):
    run = f"BM_List/{arg}"
    print(f"| {label} | {ms(('before', run))} | {ms(('after', run))} |")
PY
