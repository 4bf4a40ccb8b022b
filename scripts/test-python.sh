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
