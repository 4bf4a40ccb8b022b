#!/usr/bin/env bash
# Builds the Python package (python/) against the release build's static
# library, installs it into build/python-site with Debian's pip, and runs its
# tests with Debian's /usr/bin/python3 (another python3 may come first on
# PATH).  Needs build/release built (scripts/test-all.sh does that first).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=/usr/bin/python3
site=$root/build/python-site
rm -rf "$site"
BRIMLE_STATIC_LIBRARY=$root/build/release/libbrimle.a \
  "$python" -m pip install -q --no-build-isolation --no-deps --no-index --target "$site" ./python
cd python/tests
PYTHONPATH=$site BRIMLE_ARCHIVE_WRITER=$root/build/release/tests/brimle-archive-writer \
  BRIMLE_TOOL=$root/build/release/frontends/tool/brimle-tool \
  "$python" -m pytest -q -p no:cacheprovider .

# The stubs against the built module and package (stubtest), and the
# example against the stubs (mypy --strict); Debian's mypy.
cd "$root"
PYTHONPATH=$site "$python" -m mypy.stubtest brimle
(cd python/examples && MYPYPATH=$site "$python" -m mypy --strict --no-incremental --cache-dir=/dev/null inventory.py)

# The CMake option: the module built by CMake, the package installed by
# cmake --install (into a staging folder), imported from there and tested.
cmake -S . -B build/release -DBRIMLE_PYTHON=ON -DPython3_EXECUTABLE="$python" >/dev/null
cmake --build build/release --target brimle_python -j"${BRIMLE_JOBS:-4}" >/dev/null
stage=$root/build/python-stage
rm -rf "$stage"
DESTDIR=$stage cmake --install build/release --component python >/dev/null
platlib=$("$python" -c "import sysconfig; print(sysconfig.get_path('platlib'))")
test -f "$stage$platlib/brimle/_brimle.abi3.so" && test -f "$stage$platlib/brimle/py.typed"
cd python/tests
PYTHONPATH=$stage$platlib BRIMLE_ARCHIVE_WRITER=$root/build/release/tests/brimle-archive-writer \
  BRIMLE_TOOL=$root/build/release/frontends/tool/brimle-tool \
  "$python" -m pytest -q -p no:cacheprovider test_archive.py test_sweep.py -k "not cluster and not killed"
