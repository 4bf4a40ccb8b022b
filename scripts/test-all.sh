#!/usr/bin/env bash
# Builds and runs every test: a release build (with the size check of the
# executable), the Python package's tests, a short run of every fuzzer, the
# same tests built with AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, the Python package's tests under
# those sanitizers, the ABI check of the shared library, the install checks,
# the Debian packages (built twice, lintian, hardening, autopkgtest), and
# the WebAssembly package and its page.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${BRIMLE_JOBS:-$(nproc)}

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBRIMLE_BENCH=ON >/dev/null
cmake --build build/release -j"$jobs"
BRIMLE_CHECK_SIZE=1 ctest --test-dir build/release --output-on-failure -j"$jobs"
scripts/skip-reasons.sh build/release

# The Python package over the release build's static library.
scripts/test-python.sh

bash scripts/fuzz.sh "${BRIMLE_FUZZ_SECONDS:-60}"

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DBRIMLE_SANITIZE=address,undefined -DBRIMLE_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs"
scripts/skip-reasons.sh build/asan

# The tests that run archives in several threads at once, under
# ThreadSanitizer.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMLE_SANITIZE=thread -DBRIMLE_BENCH=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target test_capi test_tool
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" build/tsan/tests/test_capi --gtest_filter='*Thread*:Streams.APipe*:SelfExtract.*:StreamOpens.*'
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/tool/test_tool --gtest_filter='*Jobs*'

# The Python package's tests over its extension built with the sanitizers.
scripts/test-python-sanitizers.sh

scripts/check-abi.sh

scripts/test-install.sh build/install

scripts/test-packages.sh

# The WebAssembly build and its npm package, with Node's test runner.
scripts/test-web.sh
