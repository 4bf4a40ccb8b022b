#!/usr/bin/env bash
# The Python package's threaded tests under ThreadSanitizer: the extension
# and the engine built with it (build/tsan, BRIMLE_PYTHON on), the package
# installed by cmake --install into build/tsan/python-site, and Debian's /usr/bin/python3 run with the
# sanitizer's runtime preloaded.  The interpreter itself is not built with
# it, so what is checked is the extension's and the engine's code, with the
# interpreter's locks (the GIL, threading's) seen as the runtime sees any
# pthread lock.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=/usr/bin/python3
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMLE_SANITIZE=thread -DBRIMLE_BENCH=OFF \
  -DBRIMLE_PYTHON=ON -DPython3_EXECUTABLE="$python" -DBRIMLE_PYTHON_SITE="$root/build/tsan/python-site" >/dev/null
cmake --build build/tsan -j"${BRIMLE_JOBS:-$(nproc)}" --target brimle_python >/dev/null
site=$root/build/tsan/python-site
rm -rf "$site"
cmake --install build/tsan --component python >/dev/null
runtime=$(gcc -print-file-name=libtsan.so.2)
test -f "$runtime"
cd python/tests
LD_PRELOAD=$runtime TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan.supp" PYTHONPATH=$site \
  BRIMLE_ARCHIVE_WRITER=$root/build/release/tests/brimle-archive-writer \
  "$python" -m pytest -q -p no:cacheprovider test_properties.py -k "thread or open_at_once"
