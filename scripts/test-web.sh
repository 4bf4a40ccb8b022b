#!/usr/bin/env bash
# The WebAssembly package's tests: builds the engine and the package
# (web/build.sh, which installs Emscripten when it is missing), writes the
# generated archives with brimle-web-fixtures (from the release build), runs
# the package's tests with Node's runner and checks what npm pack makes.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${BRIMLE_JOBS:-4}
web/build.sh
if [ ! -x build/release/tests/web/brimle-web-fixtures ] || [ ! -x build/release/brimle-mksfx ] || [ ! -x build/release/brimle ]; then
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j"$jobs" --target brimle-web-fixtures brimle-mksfx brimle
fi
rm -rf build/web/fixtures
mkdir -p build/web/fixtures
build/release/tests/web/brimle-web-fixtures build/web/fixtures
# A self-extracting file: the DOS program as the stub, the methods archive behind it.
build/release/brimle-mksfx -q build/release/brimle build/web/fixtures/methods.pux build/web/fixtures/methods.exe
node web/check-pack.mjs
(cd web/package && BRIMLE_WEB_FIXTURES="$PWD/../../build/web/fixtures" node --test test/*.test.js)
# The page in Debian's Chromium, through playwright-core (web/browser/).
BRIMLE_WEB_FIXTURES="$PWD/build/web/fixtures" node --test web/browser/page.test.mjs web/browser/controls.test.mjs
