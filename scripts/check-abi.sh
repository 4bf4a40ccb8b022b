#!/usr/bin/env bash
# Checks the ABI of libbrimle.so against the 1.0 ABI kept in
# cmake/libbrimle-1.0.abi: builds the shared library with debug information
# in build/abi and compares the two with abidiff (Debian's abigail-tools).
# Added functions are allowed, and fields appended to brimle_entry behind
# its 1.0 fields (cmake/libbrimle-abi.suppr); a removed or changed function,
# a changed type or a symbol that lost its version fails.
#
#   scripts/check-abi.sh          check
#   scripts/check-abi.sh --dump   write the dump anew (only when a release
#                                 deliberately starts a new ABI)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/abi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMLE_TESTS=OFF -DBRIMLE_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target brimle_shared >/dev/null
library=$(readlink -f "$build/libbrimle.so")
if [ "${1:-}" = --dump ]; then
  abidw --headers-dir include --drop-private-types --no-corpus-path --short-locs \
    --out-file cmake/libbrimle-1.0.abi "$library"
  echo "wrote cmake/libbrimle-1.0.abi"
  exit 0
fi
status=0
abidiff --no-added-syms --headers-dir2 include --drop-private-types \
  --suppressions cmake/libbrimle-abi.suppr cmake/libbrimle-1.0.abi "$library" || status=$?
if [ "$status" -ne 0 ]; then
  echo "check-abi: libbrimle.so differs from the 1.0 ABI (abidiff status $status)" >&2
  exit 1
fi
echo "check-abi: libbrimle.so keeps the 1.0 ABI"
