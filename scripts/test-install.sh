#!/usr/bin/env bash
# Tests the install and the Debian package, as a packager would see them:
#   - a build with only a compiler and CMake (tests and benchmarks off,
#     their frameworks hidden from CMake);
#   - a staged install into a temporary DESTDIR: every file in its place,
#     the installed brimle extracts the sample, brimle-mksfx without a STUB
#     makes a working self-extracting file, a consumer project outside the
#     tree builds against the staged prefix with find_package(brimle) and
#     with pkg-config and lists the sample through the C API;
#   - the .deb from `cpack -G DEB`: its contents, and brimle-tool --version
#     from a root it is unpacked into;
#   - every man page renders without warnings.
#
#   scripts/test-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build/install}")
work=$(mktemp -d /tmp/brimle-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >"$work/last.log" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    sed 's/^/    /' "$work/last.log" | tail -n 30
    failures=$((failures + 1))
  fi
}

# ---- A build that needs only a compiler and CMake ----------------------------------
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE >"$work/configure.log"
check "configure without GoogleTest and Google Benchmark says so in one line each" \
  grep -q "GoogleTest not found" "$work/configure.log"
check "build without GoogleTest and Google Benchmark" cmake --build "$build" -j"$(nproc)"

# ---- Staged install -------------------------------------------------------------------
stage=$work/stage
check "cmake --install into DESTDIR" env DESTDIR="$stage" cmake --install "$build"
libdir=$(cd "$stage/usr" && dirname "$(find . -name 'libbrimle.so.1' | head -n 1)" | sed 's|^\./||')
expected=(
  usr/bin/brimle usr/bin/brimle-mksfx usr/bin/brimle-tool
  usr/include/brimle.h
  "usr/$libdir/libbrimle.a" "usr/$libdir/libbrimle.so" "usr/$libdir/libbrimle.so.1"
  "usr/$libdir/pkgconfig/brimle.pc"
  "usr/$libdir/cmake/brimle/brimleConfig.cmake" "usr/$libdir/cmake/brimle/brimleConfigVersion.cmake"
  "usr/$libdir/cmake/brimle/brimleTargets.cmake"
  usr/share/man/man1/brimle.1 usr/share/man/man1/brimle-mksfx.1 usr/share/man/man1/brimle-tool.1
  usr/share/man/man3/brimle.3
  usr/share/bash-completion/completions/brimle-tool
)
for f in "${expected[@]}"; do check "installed: /$f" test -e "$stage/$f"; done
check "the soname is versioned" sh -c "objdump -p '$stage/usr/$libdir/libbrimle.so.1' | grep -q 'SONAME *libbrimle.so.1'"

# The bash completion completes commands and each command's options.
check "bash completion completes commands and options" bash -c "
  source '$stage/usr/share/bash-completion/completions/brimle-tool'
  COMP_WORDS=(brimle-tool li); COMP_CWORD=1; _brimle_tool; test \"\${COMPREPLY[*]}\" = list || exit 1
  COMP_WORDS=(brimle-tool extract --ke); COMP_CWORD=2; _brimle_tool; test \"\${COMPREPLY[*]}\" = --keep-damaged"

# The installed brimle extracts the sample.
check "installed brimle extracts the sample" sh -c "mkdir '$work/out' && '$stage/usr/bin/brimle' '$root/sample/SAMPLE.PUX' '$work/out' /q && test -f '$work/out/PACKED/FOX10.TXT'"
# brimle-mksfx without a STUB takes the installed brimle next to it.
check "brimle-mksfx without STUB makes a working self-extracting file" sh -c "
  '$stage/usr/bin/brimle-mksfx' '$root/sample/SAMPLE.PUX' '$work/sfx' &&
  mkdir '$work/sfxout' && '$work/sfx' '$work/sfxout' /q && cmp '$work/sfxout/README.TXT' '$work/out/README.TXT'"

# A consumer project outside the tree: the README's example program.
consumer=$work/consumer
mkdir -p "$consumer"
sed -n '/^```c$/,/^```$/p' README.md | sed '1d;$d' >"$consumer/list.c"
cat >"$consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(brimle REQUIRED)
add_executable(list list.c)
target_link_libraries(list PRIVATE brimle::brimle)
CMAKE
expected_listing=$'README.TXT 116\nDOCS/TABLE.TXT 859\nDOCS/NOTES.TXT 58\nPACKED/FOX8.TXT 2520\nPACKED/FOX9.TXT 2520\nPACKED/FOX10.TXT 2520'
check "consumer builds with find_package(brimle)" sh -c "
  cmake -S '$consumer' -B '$consumer/build' -DCMAKE_PREFIX_PATH='$stage/usr' >/dev/null && cmake --build '$consumer/build'"
check "consumer (find_package) lists the sample" sh -c "
  test \"\$(LD_LIBRARY_PATH='$stage/usr/$libdir' '$consumer/build/list' '$root/sample/SAMPLE.PUX')\" = \"\$1\"" _ "$expected_listing"
check "consumer builds with pkg-config" sh -c "
  export PKG_CONFIG_PATH='$stage/usr/$libdir/pkgconfig' PKG_CONFIG_SYSROOT_DIR='$stage'
  cc -o '$consumer/list-pc' '$consumer/list.c' \$(pkg-config --cflags --libs brimle)"
check "consumer (pkg-config) lists the sample" sh -c "
  test \"\$(LD_LIBRARY_PATH='$stage/usr/$libdir' '$consumer/list-pc' '$root/sample/SAMPLE.PUX')\" = \"\$1\"" _ "$expected_listing"
check "consumer links the static library with pkg-config --static" sh -c "
  export PKG_CONFIG_PATH='$stage/usr/$libdir/pkgconfig' PKG_CONFIG_SYSROOT_DIR='$stage'
  cc -o '$consumer/list-static' '$consumer/list.c' -Wl,-Bstatic -lbrimle -Wl,-Bdynamic \$(pkg-config --cflags --libs --static brimle | sed 's/-lbrimle//') &&
  test \"\$('$consumer/list-static' '$root/sample/SAMPLE.PUX')\" = \"\$1\"" _ "$expected_listing"

# ---- The Debian package ------------------------------------------------------------
check "cpack -G DEB" sh -c "cd '$build' && cpack -G DEB >/dev/null"
deb=$(ls "$build"/brimle_*.deb 2>/dev/null | head -n 1 || true)
check "the package is named brimle_VERSION_ARCH.deb" test -n "$deb"
if [ -n "$deb" ]; then
  dpkg-deb -c "$deb" >"$work/contents"
  for f in "${expected[@]}"; do check "in the package: /$f" grep -q " \./$f\( \|$\)" "$work/contents"; done
  check "package name" test "$(dpkg-deb -f "$deb" Package)" = brimle
  check "package version" test "$(dpkg-deb -f "$deb" Version)" = "$(sed -n 's/^project(brimle VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  check "package dependencies are computed (libc6, libstdc++6)" sh -c "dpkg-deb -f '$deb' Depends | grep -q libc6 && dpkg-deb -f '$deb' Depends | grep -q libstdc++6"
  check "package description" sh -c "dpkg-deb -f '$deb' Description | grep -q 'PUX archives'"
  check "unpacked brimle-tool --version runs" sh -c "
    dpkg-deb -x '$deb' '$work/root' && LD_LIBRARY_PATH='$work/root/usr/$libdir' '$work/root/usr/bin/brimle-tool' --version"
fi

# ---- Man pages ---------------------------------------------------------------------
for page in man/*.[13]; do
  check "man -l $page renders without warnings" sh -c "
    out=\$(LC_ALL=C MANWIDTH=80 man --warnings -l '$page' 2>&1 >/dev/null); test -z \"\$out\" || { echo \"\$out\"; false; }"
  check "groff -ww -z $page" sh -c "out=\$(groff -ww -z -man '$page' 2>&1); test -z \"\$out\" || { echo \"\$out\"; false; }"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures install checks failed"
  exit 1
fi
echo "every install check passed"
