#!/usr/bin/env bash
# Whole-process comparison: extracting a method-9 member that holds the
# `compress -b 13` stream of about 20 MB, against `compress -d -c FILE.Z`, for
# text and for binary data.  Both write their output to a file in the same
# scratch directory.  Builds nothing: give it the extractor binary.
#
#   bench/lzw_compare.sh BRIMLE_BINARY [RUNS] [SCRATCH_DIR]
#
# With hyperfine installed the two commands are timed in one hyperfine call
# each; otherwise by a Python loop that alternates them.  The figure printed
# is the median of the pairwise ratios extractor/compress over RUNS runs
# (default 10).
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BRIMLE_BINARY [RUNS] [SCRATCH_DIR]" >&2
  exit 2
fi
BRIMLE=$(realpath "$1")
RUNS=${2:-10}
SCRATCH_PARENT=${3:-${TMPDIR:-/tmp}}
command -v compress >/dev/null || { echo "compress (package ncompress) is needed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }

WORK=$(mktemp -d "$SCRATCH_PARENT/lzwcompare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# Inputs, the compress streams and one archive per input.  The archive is one
# method-9 entry (marker 0x1A, type 9, 27-byte header, the stream behind the
# 3-byte header of the .Z file) and the end-of-archive entry.
python3 - <<'PY'
import random, struct, subprocess

SIZE = 20_000_000

def text(seed):
    rng = random.Random(seed)
    words = [''.join(chr(97 + (rng.randrange(26) + rng.randrange(26)) // 2)
                     for _ in range(rng.randint(2, 10))) for _ in range(3000)]
    parts, n = [], 0
    while n < SIZE:
        line = ' '.join(words[int(rng.randrange(3000) * rng.random())]
                        for _ in range(rng.randint(5, 14))) + '.\n'
        if rng.randrange(16) == 0:
            line += ' ' * rng.randint(4, 27)
        parts.append(line)
        n += len(line)
    return ''.join(parts).encode()[:SIZE]

def binary(seed):
    rng = random.Random(seed)
    out = bytearray()
    counter = 0
    while len(out) < SIZE:
        kind = rng.randrange(5)
        if kind == 0:
            for _ in range(rng.randint(16, 80)):
                counter = (counter + rng.randint(1, 8)) & 0xFFFF
                out += struct.pack('<I', counter)
        elif kind == 1:
            out += bytes([0 if rng.randrange(3) == 0 else rng.randrange(256)]) * rng.randint(1, 300)
        elif kind == 2:
            out += bytes(0x40 + rng.randrange(24) for _ in range(rng.randint(32, 288)))
        elif kind == 3:
            out += rng.randbytes(rng.randint(8, 136))
        elif len(out) > 1024:
            start = rng.randrange(len(out) - 512)
            out += out[start:start + rng.randint(16, 416)]
    return bytes(out[:SIZE])

TABLE = []
for i in range(256):
    v = i
    for _ in range(8):
        v = (v >> 1) ^ 0xA001 if v & 1 else v >> 1
    TABLE.append(v)

def crc16(data):
    crc, t = 0, TABLE
    for b in data:
        crc = (crc >> 8) ^ t[(crc ^ b) & 0xFF]
    return crc

for name, data in (('text', text(1)), ('binary', binary(2))):
    with open(name, 'wb') as f:
        f.write(data)
    with open(name + '.Z', 'wb') as f:
        subprocess.run(['compress', '-b', '13', '-c', name], stdout=f, check=False)
    z = open(name + '.Z', 'rb').read()
    assert z[:3] == b'\x1f\x9d\x8d', 'unexpected compress header'
    stream = z[3:]
    member = (name.upper() + '.DAT').encode()
    header = (member.ljust(13, b'\0') + struct.pack('<IHHHI', len(stream), 0x5A21, 0x6000,
                                                      crc16(data), len(data)))
    with open(name + '.pux', 'wb') as f:
        f.write(b'\x1a\x09' + header + stream + b'\x1a\x00')
PY

mkdir -p out
ratio_summary() {  # $1: name; stdin: JSON of hyperfine, or two lines of times
  python3 -c '
import json, statistics, sys
name = sys.argv[1]
doc = json.load(sys.stdin)
a, b = (r["times"] for r in doc["results"])
ratios = sorted(x / y for x, y in zip(a, b))
print(f"{name}: brimle median {statistics.median(a)*1000:.1f} ms, compress -d median "
      f"{statistics.median(b)*1000:.1f} ms, median of pairwise ratios {statistics.median(ratios):.3f} "
      f"(min {ratios[0]:.3f}, max {ratios[-1]:.3f}, {len(ratios)} pairs)")
' "$1"
}

for name in text binary; do
  # Check once that both give the input back.
  "$BRIMLE" "$name.pux" out /o /q
  cmp -s "out/${name^^}.DAT" "$name" || { echo "$name: the extractor's output differs" >&2; exit 1; }
  compress -d -c "$name.Z" > "$name.out"
  cmp -s "$name.out" "$name" || { echo "$name: compress -d output differs" >&2; exit 1; }

  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 2 --runs "$RUNS" --export-json "$name.json" \
      "$BRIMLE $name.pux out /o /q" \
      "compress -d -c $name.Z > $name.out" > /dev/null
    ratio_summary "$name" < "$name.json"
  else
    python3 - "$BRIMLE" "$name" "$RUNS" <<'PY' | ratio_summary "$name"
import json, subprocess, sys, time
brimle, name, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
a, b = [], []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run([brimle, name + '.pux', 'out', '/o', '/q'], check=True)
    a.append(time.perf_counter() - t)
    t = time.perf_counter()
    with open(name + '.out', 'wb') as f:
        subprocess.run(['compress', '-d', '-c', name + '.Z'], stdout=f, check=True)
    b.append(time.perf_counter() - t)
print(json.dumps({"results": [{"times": a}, {"times": b}]}))
PY
  fi
done
