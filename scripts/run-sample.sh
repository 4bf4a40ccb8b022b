#!/usr/bin/env bash
# Builds brimle and extracts the bundled sample archives into a fresh
# directory, then lists what it made.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build/sample -DCMAKE_BUILD_TYPE=Release -DBRIMLE_TESTS=OFF -DBRIMLE_BENCH=OFF >/dev/null
cmake --build build/sample -j"$(nproc)" --target brimle
out=$(mktemp -d /tmp/brimle-sample-XXXXXX)
build/sample/brimle sample/SAMPLE.PUX "$out"
echo
build/sample/brimle sample/GARBLED.PUX "$out" /gbrimle
echo
echo "Extracted into $out:"
ls -lR --time-style=+%Y-%m-%d\ %H:%M "$out"
