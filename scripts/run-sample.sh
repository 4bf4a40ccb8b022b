#!/usr/bin/env bash
# Builds brimle and extracts the bundled sample archives into a fresh
# directory, then lists what it made.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target brimle
out=$(mktemp -d /tmp/brimle-sample-XXXXXX)
build/release/brimle sample/SAMPLE.PUX "$out"
echo
build/release/brimle sample/GARBLED.PUX "$out" /gbrimle
echo
echo "Extracted into $out:"
ls -lR --time-style=+%Y-%m-%d\ %H:%M "$out"
