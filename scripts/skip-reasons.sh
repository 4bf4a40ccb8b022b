#!/bin/sh
# Prints why each test of the last ctest run in BUILD_DIR was skipped: the
# line GoogleTest prints behind "Skipped" (ctest's summary names the test
# alone).
#
#   scripts/skip-reasons.sh BUILD_DIR
set -eu
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  / Skipped$/ { getline reason; next }
  /^\[  SKIPPED \] / { name = $4; if (reason != "") print "skipped: " name ": " reason; reason = "" }
' "$log" | sort -u
