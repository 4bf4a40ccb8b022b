#!/usr/bin/env bash
# The npm package's decoding speed in Node against the native C API's, on
# the 20 MB method-9 and method-10 members of the bench inputs (text made
# by brimle-bench-data; method 9 holds its `compress -b 13` stream), both
# timed inside their process, in ROUNDS alternating rounds of REPS
# repetitions each.  Prints a table of MB/s of decoded bytes (the median of
# all repetitions, and their range), the ratio package/native, and the
# machine's load at each round's start.  Needs the release build with
# -DBRIMLE_BENCH=ON (brimle-bench-data, brimle-member-time) and web/build.sh's
# package (web/package/dist/).
#   bench/web_compare.sh [BUILD_DIR] [ROUNDS] [REPS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${2:-3}
reps=${3:-5}
data=$build/bench/brimle-bench-data
native=$build/bench/brimle-member-time
for need in "$data" "$native" web/package/dist/brimle-core.wasm; do
  [ -e "$need" ] || { echo "web_compare: $need is missing (build with -DBRIMLE_BENCH=ON, then web/build.sh)" >&2; exit 2; }
done
command -v compress >/dev/null || { echo "web_compare: compress (package ncompress) is needed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$data" --make-text 20000000 "$work/text" >/dev/null
compress -b 13 -c "$work/text" >"$work/text.Z"
"$data" --make-lzw "$work/text" "$work/text.Z" "$work/m9.pux" >/dev/null
"$data" --make-archive "$work/text" "$work/m10.pux" >/dev/null
loads=()
for r in $(seq 1 "$rounds"); do
  loads+=("$(cut -d' ' -f1-3 /proc/loadavg)")
  for m in m9 m10; do
    "$native" "$work/$m.pux" "$work/text" "$reps" | sed "s/^/$m native /" >>"$work/times"
    node bench/web_member_time.mjs "$work/$m.pux" "$work/text" "$reps" | sed "s/^/$m /" >>"$work/times"
  done
done
loads+=("$(cut -d' ' -f1-3 /proc/loadavg)")
python3 - "$work/times" "$rounds" "$reps" "${loads[@]}" <<'PY'
import statistics, sys
times, rounds, reps, loads = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
seen = {}
for line in open(times):
    member, way, seconds, size = line.split()
    seen.setdefault((member, way), []).append(int(size) / float(seconds) / 1e6)
print(f"{rounds} alternating rounds of {reps} repetitions; MB/s of decoded bytes, the median (the range).")
print("Load average (1, 5, 15 min) at each round's start and at the end: " + "; ".join(loads))
print()
print("| Member | native C API | package, read | package, stream | read/native | stream/native |")
print("|---|---|---|---|---|---|")
for member, label in (("m9", "method 9 (LZW, 13 bits), 20 MB text"), ("m10", "method 10 (sliding window), 20 MB text")):
    med = {w: statistics.median(seen[(member, w)]) for w in ("native", "read", "stream")}
    cell = lambda w: f"{med[w]:.0f} ({min(seen[(member, w)]):.0f}-{max(seen[(member, w)]):.0f})"
    print(f"| {label} | {cell('native')} | {cell('read')} | {cell('stream')} | "
          f"{med['read'] / med['native']:.2f} | {med['stream'] / med['native']:.2f} |")
PY
