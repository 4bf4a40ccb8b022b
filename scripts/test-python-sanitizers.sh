#!/usr/bin/env bash
# The Python package's tests over the extension and the engine built with
# the sanitizers, run by Debian's /usr/bin/python3 with the sanitizer's
# runtime preloaded (the interpreter is not built with it, so what is
# checked is the extension's and the engine's code; the interpreter's locks,
# the GIL and threading's, are seen as the runtime sees any pthread lock):
#   - AddressSanitizer and UndefinedBehaviorSanitizer (build/asan): the
#     archive tests and the properties, the fuzz corpora among them (leak
#     detection off: the interpreter keeps memory to its exit), but for the
#     test of 10,000 opens, which measures the process's resident memory:
#     under the sanitizer that holds its quarantine of freed blocks, which
#     grows by tens of MiB and is no leak;
#   - ThreadSanitizer (build/tsan): the tests that run threads.
# The module is installed by cmake --install into BUILD/python-site.
# Needs build/release built (the test archive writer comes from there).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=/usr/bin/python3
jobs=${BRIMLE_JOBS:-$(nproc)}

build_module() {  # build_module BUILD BUILD_TYPE SANITIZERS
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE="$2" -DBRIMLE_SANITIZE="$3" -DBRIMLE_BENCH=OFF \
    -DBRIMLE_PYTHON=ON -DPython3_EXECUTABLE="$python" -DBRIMLE_PYTHON_SITE="$root/$1/python-site" >/dev/null
  cmake --build "$1" -j"$jobs" --target brimle_python >/dev/null
  rm -rf "$root/$1/python-site"
  cmake --install "$1" --component python >/dev/null
}

runtime() {  # runtime NAME: the path of gcc's runtime library NAME
  local path
  path=$(gcc -print-file-name="$1")
  test -f "$path" || { echo "no $1 for gcc" >&2; exit 1; }
  echo "$path"
}

run_tests() {  # run_tests BUILD PRELOAD PYTEST-ARGS...
  local build=$1 preload=$2
  shift 2
  (cd python/tests && LD_PRELOAD=$preload PYTHONPATH=$root/$build/python-site \
    BRIMLE_ARCHIVE_WRITER=$root/build/release/tests/brimle-archive-writer \
    BRIMLE_TOOL=$root/build/release/frontends/tool/brimle-tool \
    "$python" -m pytest -q -p no:cacheprovider "$@")
}

build_module build/asan Debug address,undefined
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests build/asan "$(runtime libasan.so.8) $(runtime libubsan.so.1)" test_archive.py test_properties.py \
    -k "not ten_thousand_opens"

build_module build/tsan RelWithDebInfo thread
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan.supp" \
  run_tests build/tsan "$(runtime libtsan.so.2)" test_properties.py -k "thread or open_at_once"
