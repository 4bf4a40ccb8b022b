#!/bin/sh
# Fails when a function the shared library exports (the version script) is
# not declared in the public header or not in the manual page's synopsis.
# Usage: check-exports-documented.sh MAP HEADER MANUAL
map=$1 header=$2 manual=$3
names=$(sed -n 's/^[[:space:]]*\(brimle_[a-z0-9_]*\);.*/\1/p' "$map")
[ -n "$names" ] || { echo "no exports found in $map"; exit 1; }
status=0
for name in $names; do
  if ! grep -Eq "^BRIMLE_API [^(]*[ *]$name\(" "$header"; then
    echo "$name: not declared in $header"; status=1
  fi
  # The synopsis declares it on a .B or .BI line: .BI "int name(...".
  if ! grep -Eq "^\.BI? \"[^\"]*[ *]$name\(" "$manual"; then
    echo "$name: not in the synopsis of $manual"; status=1
  fi
done
exit $status
