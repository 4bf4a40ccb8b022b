#!/bin/sh
# Prints the Debian symbols file of libbrimle1 made from the library's
# version script: each exported function under its version node, with the
# first release that brought it (node BRIMLE_M.N: release M.N.0), and each
# node itself, as dpkg-gensymbols lists them; its Build-Depends-Package
# field names the package that programs are built against.
#
#   scripts/debian-symbols.sh cmake/libbrimle.map > debian/libbrimle1.symbols
set -eu
map=$1
echo "libbrimle.so.1 libbrimle1 #MINVER#"
echo "* Build-Depends-Package: libbrimle-dev"
# The map's comments go first; then each "NODE {" opens a node, and each
# "name;" in its global part is one of its symbols.
sed -e 's|/\*.*\*/||' -e '/\/\*/,/\*\//d' "$map" | awk '
  /^[A-Z0-9_.]+ *\{/ {
    node = $1; sub(/\{.*/, "", node); release = node; sub(/^BRIMLE_/, "", release); global = 0
    print node "@" node, release ".0"; next
  }
  /global:/ { global = 1; next }
  /local:/ { global = 0; next }
  global && /^ *[A-Za-z_][A-Za-z0-9_]*;/ { name = $1; sub(/;$/, "", name); print name "@" node, release ".0" }
' | LC_ALL=C sort | sed 's/^/ /'
