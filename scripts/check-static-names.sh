#!/bin/sh
# Fails when the static library defines a global name of its own outside
# its prefixes: a program that links libbrimle.a may define any name of its
# own but the C API's brimle_* and the C++ names of the brimle namespace
# (and the handle's struct brimle_archive), and must never meet a "multiple
# definition" for a name of ours such as `readable`.  Weak and unique
# symbols (template and inline code) cannot clash and are passed over.
# Usage: check-static-names.sh LIBRARY.a
library=$1
names=$(nm -g --defined-only "$library") || { echo "cannot read $library"; exit 1; }
[ -n "$names" ] || { echo "no symbols in $library"; exit 1; }
stray=$(printf '%s\n' "$names" | awk 'NF == 3 && $2 !~ /^[WVu]$/ { print $3 }' |
  grep -Ev '^(brimle_|_ZN6brimle|_ZNK6brimle|_ZN14brimle_archive|_ZNK14brimle_archive|_Z[A-Z]+N6brimle)' || true)
if [ -n "$stray" ]; then
  echo "libbrimle.a defines names outside brimle_* and the brimle namespace:"
  printf '  %s\n' $stray
  exit 1
fi
