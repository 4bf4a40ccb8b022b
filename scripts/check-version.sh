#!/bin/sh
# Checks that every place that states the release's version states the one
# of CMake's project(VERSION): brimle.h's BRIMLE_VERSION_* macros, the
# configured brimle.pc, the CMake package's version file, the top entry of
# debian/changelog and of CHANGELOG.md, the manual pages' headers,
# `brimle-tool --version` (the tool and the library) and brimle's banner.
#
#   scripts/check-version.sh VERSION SOURCE_DIR BUILD_DIR BRIMLE_TOOL BRIMLE
set -u
version=$1 source=$2 build=$3 tool=$4 brimle=$5
failures=0
same() {  # same WHAT FOUND
  if [ "$2" = "$version" ]; then
    echo "ok: $1 is $version"
  else
    echo "FAILED: $1 is '$2', not $version"
    failures=$((failures + 1))
  fi
}
header=$source/include/brimle.h
macro() { sed -n "s/^#define BRIMLE_VERSION_$1 \"*\([0-9.]*\)\"*$/\1/p" "$header"; }
same "brimle.h's MAJOR.MINOR.PATCH" "$(macro MAJOR).$(macro MINOR).$(macro PATCH)"
same "brimle.h's BRIMLE_VERSION_STRING" "$(macro STRING)"
same "brimle.pc's Version" "$(sed -n 's/^Version: //p' "$build/brimle.pc.in")"
same "the CMake package's version" "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/brimleConfigVersion.cmake")"
same "debian/changelog's top entry" "$(sed -n '1s/^brimle (\([^-)]*\).*/\1/p' "$source/debian/changelog")"
same "CHANGELOG.md's top entry" "$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$source/CHANGELOG.md" | head -n 1)"
for page in "$source"/man/*.[13]; do
  same "$(basename "$page")'s header" "$(sed -n '1s/^\.TH .* "BRIMLE \([0-9.]*\)".*/\1/p' "$page")"
done
same "brimle-tool --version (the tool)" "$("$tool" --version | sed -n '1s/^brimle-tool \([^ ]*\) .*/\1/p')"
same "brimle-tool --version (the library)" "$("$tool" --version | sed -n '1s/.*(libbrimle \([^)]*\))$/\1/p')"
same "brimle's banner" "$("$brimle" 2>/dev/null | sed -n 's/^BRIMLE \([0-9.]*\) - .*/\1/p' | head -n 1)"
[ "$failures" -eq 0 ]
