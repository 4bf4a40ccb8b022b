#!/usr/bin/env bash
# Whole-process comparison for method 10: brimle (release build) extracting a
# method-10 member of 20 MB, against lhasa extracting the same 20 MB stored
# as -lh5- by `jlha a`, for text and for binary data.  Both write their file
# into a scratch directory of their own.
#
#   bench/m10_compare.sh [BUILD_DIR] [RUNS] [SCRATCH_DIR]
#
# BUILD_DIR (default build-m10-rel in the source tree) is configured as a
# release build with the benchmarks and built; its brimle-bench-data makes the data
# and the archive.  With hyperfine the two commands are timed by one
# hyperfine call per input, otherwise by a loop that alternates them.  The
# figure printed is the median of the pairwise ratios brimle/lhasa over RUNS
# runs (default 10).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build-m10-rel}")
RUNS=${2:-10}
SCRATCH_PARENT=${3:-${TMPDIR:-/tmp}}
SIZE=20000000

need_packages=()
command -v lhasa >/dev/null || need_packages+=(lhasa)
command -v jlha >/dev/null || need_packages+=(jlha-utils)
if [[ ${#need_packages[@]} -gt 0 ]]; then
  apt-get update -qq && apt-get install -y -qq "${need_packages[@]}" >/dev/null
fi
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBRIMLE_BENCH=ON -DBRIMLE_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target brimle brimle-bench-data >/dev/null
BRIMLE=$BUILD/brimle
MAKER=$BUILD/bench/brimle-bench-data

WORK=$(mktemp -d "$SCRATCH_PARENT/m10compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# Inputs: deterministic text from brimle-bench-data, and binary data (records,
# counters, runs, noise and repeats).
"$MAKER" --make-text "$SIZE" text.dat
python3 - "$SIZE" <<'PY'
import random, struct, sys
size = int(sys.argv[1])
rng = random.Random(2)
out = bytearray()
counter = 0
while len(out) < size:
    kind = rng.randrange(5)
    if kind == 0:
        for _ in range(rng.randint(16, 80)):
            counter = (counter + rng.randint(1, 8)) & 0xFFFF
            out += struct.pack('<I', counter)
    elif kind == 1:
        out += bytes([0x90 if rng.randrange(4) == 0 else rng.randrange(256)]) * rng.randint(1, 300)
    elif kind == 2:
        out += bytes(0x40 + rng.randrange(24) for _ in range(rng.randint(32, 288)))
    elif kind == 3:
        out += rng.randbytes(rng.randint(8, 136))
    elif len(out) > 1024:
        start = len(out) - rng.randint(512, min(len(out), 4000))
        out += out[start:start + rng.randint(16, 416)]
open('binary.dat', 'wb').write(bytes(out[:size]))
PY

ratio_summary() {  # $1: name; stdin: JSON with the two lists of times
  python3 -c '
import json, statistics, sys
name = sys.argv[1]
a, b = (r["times"] for r in json.load(sys.stdin)["results"])
ratios = sorted(x / y for x, y in zip(a, b))
print(f"{name}: brimle median {statistics.median(a)*1000:.1f} ms, lhasa median "
      f"{statistics.median(b)*1000:.1f} ms, median of pairwise ratios brimle/lhasa "
      f"{statistics.median(ratios):.3f} (min {ratios[0]:.3f}, max {ratios[-1]:.3f}, {len(ratios)} pairs)")
' "$1"
}

for name in text binary; do
  "$MAKER" --make-archive "$name.dat" "$name.pux" >/dev/null
  jlha a "$name.lzh" "$name.dat" >/dev/null 2>&1
  lhasa v "$name.lzh" | grep -q -- '-lh5-' || { echo "$name.lzh is not -lh5-" >&2; exit 1; }
  mkdir -p "out-brimle-$name" "out-lhasa-$name"
  # Both must give the input back.
  "$BRIMLE" "$name.pux" "out-brimle-$name" /o /q
  cmp -s "out-brimle-$name/${name^^}.DAT" "$name.dat" || { echo "$name: brimle's output differs" >&2; exit 1; }
  (cd "out-lhasa-$name" && lhasa xqf "../$name.lzh")
  cmp -s "out-lhasa-$name/$name.dat" "$name.dat" || { echo "$name: lhasa's output differs" >&2; exit 1; }
  echo "$name: $(stat -c %s "$name.pux") bytes as method 10, $(stat -c %s "$name.lzh") bytes as -lh5-"

  brimle_cmd="$BRIMLE $name.pux out-brimle-$name /o /q"
  lhasa_cmd="cd out-lhasa-$name && lhasa xqf ../$name.lzh"
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 2 --runs "$RUNS" --export-json "$name.json" \
      "$brimle_cmd" "$lhasa_cmd" >/dev/null
    ratio_summary "$name" < "$name.json"
  else
    python3 - "$RUNS" "$brimle_cmd" "$lhasa_cmd" <<'PY' | ratio_summary "$name"
import json, subprocess, sys, time
runs, a_cmd, b_cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3]
a, b = [], []
for i in range(runs + 1):
    t = time.perf_counter(); subprocess.run(a_cmd, shell=True, check=True); ta = time.perf_counter() - t
    t = time.perf_counter(); subprocess.run(b_cmd, shell=True, check=True); tb = time.perf_counter() - t
    if i > 0:  # the first pair warms the caches
        a.append(ta); b.append(tb)
print(json.dumps({"results": [{"times": a}, {"times": b}]}))
PY
  fi
done
