#!/bin/sh
# Checks every manual page: `mandoc -T lint` and `groff -man -ww -z` say
# nothing about it, and its header gives the release's date and version:
# the date of the top entry of debian/changelog (the release's, so two
# builds give the same pages) and the version of CMake's project(VERSION).
#
#   scripts/check-man.sh VERSION SOURCE_DIR
set -u
version=$1 source=$2
failures=0
fail() {
  echo "FAILED: $1"
  failures=$((failures + 1))
}
stamp=$(sed -n 's/^ -- .*>  \(.*\)$/\1/p' "$source/debian/changelog" | head -n 1)
date=$(LC_ALL=C date -u -d "$stamp" +%Y-%m-%d) || fail "debian/changelog's top entry has no date"
for page in "$source"/man/*.[1-9]; do
  name=$(basename "$page")
  said=$(mandoc -T lint "$page" 2>&1)
  [ -z "$said" ] || fail "mandoc -T lint on $name: $said"
  said=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$said" ] || fail "groff -man -ww -z on $name: $said"
  header=$(sed -n '1p' "$page")
  case $header in
    ".TH "*" $date \"BRIMLE $version\" "*) echo "ok: $name: lint-clean, $date, $version" ;;
    *) fail "$name's header is '$header', not of $date and BRIMLE $version" ;;
  esac
done
[ "$failures" -eq 0 ]
