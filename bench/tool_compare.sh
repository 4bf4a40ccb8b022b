#!/usr/bin/env bash
# brimle-tool's figures:
#  1. `brimle-tool test` on a 20 MB member of each method against the old
#     `brimle` extracting the same archive (median of pairwise ratios);
#  2. `brimle-tool list` on an archive of 100,000 members: time and peak
#     memory (/usr/bin/time -v);
#  3. `brimle-tool test --jobs N` over 1,000 archives at 1, 2, 4 and 8
#     threads: time and speed-up.
#
#   bench/tool_compare.sh [BUILD_DIR] [RUNS] [SCRATCH_DIR]
#
# BUILD_DIR (default build-tool-rel in the source tree) is configured as a
# release build with the benchmarks; its sl_bench makes the text and the
# method-10 archive, `compress` (package ncompress) the LZW streams of
# methods 8 and 9, and Python the rest.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build-tool-rel}")
RUNS=${2:-5}
SCRATCH_PARENT=${3:-${TMPDIR:-/tmp}}
SIZE=20000000
command -v compress >/dev/null || { echo "compress (package ncompress) is needed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBRIMLE_BENCH=ON -DBRIMLE_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j8 --target brimle brimle-tool sl_bench >/dev/null
BRIMLE=$BUILD/brimle
TOOL=$BUILD/frontends/tool/brimle-tool
MAKER=$BUILD/bench/sl_bench

WORK=$(mktemp -d "$SCRATCH_PARENT/toolcompare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

"$MAKER" --make-text "$SIZE" text.dat
"$MAKER" --make-archive text.dat m10.pux >/dev/null

python3 - <<'PY'
import struct, subprocess

data = open('text.dat', 'rb').read()

TABLE = []
for i in range(256):
    v = i
    for _ in range(8):
        v = (v >> 1) ^ 0xA001 if v & 1 else v >> 1
    TABLE.append(v)

def crc16(b):
    crc = 0
    for x in b:
        crc = (crc >> 8) ^ TABLE[(crc ^ x) & 0xFF]
    return crc

def rle(plain):
    # 0x90 stands as 0x90 0x00; a run of 3 to 255 equal bytes as the byte,
    # 0x90 and the count.
    out = bytearray()
    i, n = 0, len(plain)
    while i < n:
        b = plain[i]
        run = 1
        while i + run < n and plain[i + run] == b and run < 255:
            run += 1
        out += b'\x90\x00' if b == 0x90 else bytes([b])
        if run >= 3:
            out += bytes([0x90, run])
        else:
            run = 1
        i += run
    return bytes(out)

def lzw(plain, bits):
    z = subprocess.run(['compress', '-b', str(bits), '-c'], input=plain, stdout=subprocess.PIPE).stdout
    assert z[:2] == b'\x1f\x9d' and z[2] == 0x80 | bits, 'unexpected compress header'
    return z[3:]

def entry(method, name, stored, plain_crc, plain_len):
    header = name.ljust(13, b'\0') + struct.pack('<IHHHI', len(stored), 0x5A21, 0x6000, plain_crc, plain_len)
    return bytes([0x1A, method]) + header + stored

crc = crc16(data)
members = {
    'm2': entry(2, b'TEXT.DAT', data, crc, len(data)),
    'm3': entry(3, b'TEXT.DAT', rle(data), crc, len(data)),
    'm8': entry(8, b'TEXT.DAT', bytes([12]) + lzw(rle(data), 12), crc, len(data)),
    'm9': entry(9, b'TEXT.DAT', lzw(data, 13), crc, len(data)),
}
for name, e in members.items():
    open(name + '.pux', 'wb').write(e + b'\x1a\x00')

# 100,000 small stored members.
with open('many.pux', 'wb') as f:
    for i in range(100000):
        body = b'member %d\n' % i
        f.write(entry(2, b'F%07d.TXT' % i, body, crc16(body), len(body)))
    f.write(b'\x1a\x00')

# One archive of about 1 MB of method-9 data, for the 1,000 archives.
piece = data[:2000000]
open('one.pux', 'wb').write(entry(9, b'PIECE.DAT', lzw(piece, 13), crc16(piece), len(piece)) + b'\x1a\x00')
PY
mkdir -p many
for i in $(seq 1 1000); do cp one.pux "many/A$i.pux"; done

echo "== 1. test on 20 MB members against the old program extracting them ($RUNS runs each)"
for m in m2 m3 m8 m9 m10; do
  "$TOOL" test -q "$m.pux" || { echo "$m: brimle-tool test failed" >&2; exit 1; }
  rm -rf "out-$m"; mkdir -p "out-$m"
  "$BRIMLE" "$m.pux" "out-$m" /o /q
  cmp -s "out-$m/TEXT.DAT" text.dat || { echo "$m: brimle's output differs" >&2; exit 1; }
  python3 "$ROOT/bench/compare.py" "$RUNS" "'$TOOL' test -q $m.pux" "'$BRIMLE' $m.pux out-$m /o /q" | sed "s/^/$m: /"
done

echo "== 2. list on an archive of 100,000 members"
/usr/bin/time -v "$TOOL" list many.pux 2> time.txt > list.txt
wc -l < list.txt | sed 's/^/lines listed: /'
grep -E 'Elapsed|Maximum resident' time.txt
/usr/bin/time -v "$TOOL" list -l many.pux 2> time.txt > /dev/null
grep -E 'Elapsed|Maximum resident' time.txt | sed 's/^/-l: /'

echo "== 3. test --jobs over 1,000 archives (2 MB decoded each)"
"$TOOL" test -q many/*.pux
# Three rounds, each over every thread count, so that all see the same
# machine state; the figure is each count's median.
for round in 1 2 3; do
  for j in 1 2 4 8; do
    start=$(date +%s.%N)
    "$TOOL" test -q --jobs "$j" many/*.pux
    end=$(date +%s.%N)
    echo "$j $start $end" >> jobs.txt
  done
done
python3 - <<'PY'
import statistics
times = {}
for line in open('jobs.txt'):
    j, a, b = line.split()
    times.setdefault(int(j), []).append(float(b) - float(a))
one = statistics.median(times[1])
for j in sorted(times):
    m = statistics.median(times[j])
    print(f"jobs {j}: median {m:.2f} s over {len(times[j])} runs, speed-up {one / m:.2f}")
PY
