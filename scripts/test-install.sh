#!/usr/bin/env bash
# Tests the install from source, as a user who uses no package would make it:
#   - a build with only a compiler and CMake (tests and benchmarks off,
#     their frameworks hidden from CMake), configured with the default
#     prefix;
#   - `cmake --install BUILD --prefix DIR`, as the README shows it, into a
#     prefix other than the configured one: every file in its place, the
#     installed brimle extracts the sample, brimle-mksfx without a STUB
#     makes a working self-extracting file, the completions for bash, zsh
#     and fish complete, and consumer projects outside the tree build
#     against that prefix with pkg-config (shared and static) and with
#     find_package(brimle) (the shared library from C, the static one from
#     a C-only project and from C++), and list the sample;
#   - the same build installed with another CMAKE_INSTALL_LIBDIR into a
#     DESTDIR;
#   - every man page renders without warnings.
# The Debian packages are tested by scripts/test-packages.sh.
#
#   scripts/test-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build/install}")
work=$(mktemp -d /tmp/brimle-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$root/scripts/check-runner.sh"

# ---- A build that needs only a compiler and CMake ----------------------------------
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE >"$work/configure.log"
check "configure without GoogleTest and Google Benchmark says so in one line each" \
  grep -q "GoogleTest not found" "$work/configure.log"
check "build without GoogleTest and Google Benchmark" cmake --build "$build" -j"${BRIMLE_JOBS:-$(nproc)}"

# ---- cmake --install --prefix, as the README shows it ----------------------------------
prefix=$work/home/.local
check "cmake --install --prefix" cmake --install "$build" --prefix "$prefix"
expected=(
  bin/brimle bin/brimle-mksfx bin/brimle-tool
  include/brimle.h
  lib/libbrimle.a lib/libbrimle.so lib/libbrimle.so.1
  lib/pkgconfig/brimle.pc
  lib/cmake/brimle/brimleConfig.cmake lib/cmake/brimle/brimleConfigVersion.cmake
  lib/cmake/brimle/brimleTargets.cmake
  share/man/man1/brimle.1 share/man/man1/brimle-mksfx.1 share/man/man1/brimle-tool.1
  share/man/man3/brimle.3
  share/bash-completion/completions/brimle-tool
  share/zsh/vendor-completions/_brimle-tool
  share/fish/vendor_completions.d/brimle-tool.fish
)
for f in "${expected[@]}"; do check "installed: PREFIX/$f" test -e "$prefix/$f"; done
check "the soname is versioned" sh -c "objdump -p '$prefix/lib/libbrimle.so.1' | grep -q 'SONAME *libbrimle.so.1'"
check "brimle.pc names the prefix given at install" grep -qx "prefix=$prefix" "$prefix/lib/pkgconfig/brimle.pc"

# The completions complete commands and each command's options.
check "bash completion completes commands and options" bash -c "
  source '$prefix/share/bash-completion/completions/brimle-tool'
  COMP_WORDS=(brimle-tool li); COMP_CWORD=1; _brimle_tool; test \"\${COMPREPLY[*]}\" = list || exit 1
  COMP_WORDS=(brimle-tool extract --ke); COMP_CWORD=2; _brimle_tool; test \"\${COMPREPLY[*]}\" = --keep-damaged"
# zsh: the completion system's builtins stand in as functions that print
# what they were given; compadd's own filtering by the typed prefix is
# zsh's, so the check looks at the candidates the script offers.
check "zsh completion offers each command's options and the commands" zsh -fc "
  compadd() { print -r -- \"\$@\"; }; _describe() { print -r -- \"\${(@P)2}\"; }; _files() { print -r -- files \"\$@\"; }
  complete_at() { words=(\"\$@\"); CURRENT=\$#; source '$prefix/share/zsh/vendor-completions/_brimle-tool'; }
  out=\$(complete_at brimle-tool extract --ke); [[ \$out == *--keep-damaged* && \$out != *--json* ]] || { print \"extract: \$out\"; exit 1; }
  out=\$(complete_at brimle-tool list -); [[ \$out == *--json* && \$out != *--keep-damaged* ]] || { print \"list: \$out\"; exit 1; }
  out=\$(complete_at brimle-tool li); [[ \$out == *list:* && \$out == *extract:* ]] || { print \"commands: \$out\"; exit 1; }
  out=\$(complete_at brimle-tool extract -d ''); [[ \$out == 'files -/' ]] || { print \"-d: \$out\"; exit 1; }
  out=\$(complete_at brimle-tool test A.PUX ''); [[ \$out == files ]] || { print \"operand: \$out\"; exit 1; }"
check "fish completion completes commands and options" fish --no-config -c "
  source '$prefix/share/fish/vendor_completions.d/brimle-tool.fish'
  test (complete -C 'brimle-tool li' | string split -f1 \t) = list; or exit 1
  test (complete -C 'brimle-tool extract --ke' | string split -f1 \t) = --keep-damaged; or exit 1
  test -z (complete -C 'brimle-tool list --ke' | string split -f1 \t); or exit 1"

# The installed brimle extracts the sample.
check "installed brimle extracts the sample" sh -c "mkdir '$work/out' && '$prefix/bin/brimle' '$root/sample/SAMPLE.PUX' '$work/out' /q && test -f '$work/out/PACKED/FOX10.TXT'"
# brimle-mksfx without a STUB takes the installed brimle next to it.
check "brimle-mksfx without STUB makes a working self-extracting file" sh -c "
  '$prefix/bin/brimle-mksfx' '$root/sample/SAMPLE.PUX' '$work/sfx' &&
  mkdir '$work/sfxout' && '$work/sfx' '$work/sfxout' /q && cmp '$work/sfxout/README.TXT' '$work/out/README.TXT'"

# Consumer projects outside the tree: the README's example program, from C
# against either library and from C++ against the static one.
consumer=$work/consumer
mkdir -p "$consumer"
sed -n '/^```c$/,/^```$/p' README.md | sed '1d;$d' >"$consumer/list.c"
cp "$consumer/list.c" "$consumer/list.cpp"
cat >"$consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(consumer LANGUAGES C)
find_package(brimle 1.1 REQUIRED)
add_executable(list list.c)
target_link_libraries(list PRIVATE brimle::brimle)
add_executable(list-static list.c)
target_link_libraries(list-static PRIVATE brimle::brimle_static)
CMAKE
mkdir -p "$consumer/cxx"
cp "$consumer/list.cpp" "$consumer/cxx/list.cpp"
cat >"$consumer/cxx/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(consumer LANGUAGES CXX)
find_package(brimle 1.1 REQUIRED)
add_executable(list-static list.cpp)
target_link_libraries(list-static PRIVATE brimle::brimle_static)
CMAKE
expected_listing=$'README.TXT 116\nDOCS/TABLE.TXT 859\nDOCS/NOTES.TXT 58\nPACKED/FOX8.TXT 2520\nPACKED/FOX9.TXT 2520\nPACKED/FOX10.TXT 2520'
lists_sample() {  # lists_sample PROGRAM: PROGRAM lists the sample as the README says
  test "$(LD_LIBRARY_PATH="$prefix/lib" "$1" "$root/sample/SAMPLE.PUX")" = "$expected_listing"
}
check "C consumer builds with find_package(brimle), shared and static" sh -c "
  cmake -S '$consumer' -B '$consumer/build' -DCMAKE_PREFIX_PATH='$prefix' >/dev/null && cmake --build '$consumer/build'"
check "C consumer (find_package, brimle::brimle) lists the sample" lists_sample "$consumer/build/list"
check "C consumer (find_package, brimle::brimle_static) lists the sample, linked without libbrimle.so" sh -c "
  ! objdump -p '$consumer/build/list-static' | grep -q 'NEEDED *libbrimle' && test \"\$('$consumer/build/list-static' '$root/sample/SAMPLE.PUX')\" = \"\$1\"" _ "$expected_listing"
check "C++ consumer builds with find_package(brimle), static" sh -c "
  cmake -S '$consumer/cxx' -B '$consumer/cxx/build' -DCMAKE_PREFIX_PATH='$prefix' >/dev/null && cmake --build '$consumer/cxx/build'"
check "C++ consumer (find_package, brimle::brimle_static) lists the sample" lists_sample "$consumer/cxx/build/list-static"
check "consumer builds with pkg-config" sh -c "
  export PKG_CONFIG_PATH='$prefix/lib/pkgconfig'
  cc -o '$consumer/list-pc' '$consumer/list.c' \$(pkg-config --cflags --libs brimle)"
check "consumer (pkg-config) lists the sample" lists_sample "$consumer/list-pc"
check "consumer links the static library with pkg-config --static" sh -c "
  export PKG_CONFIG_PATH='$prefix/lib/pkgconfig'
  cc -o '$consumer/list-static' '$consumer/list.c' -Wl,-Bstatic -lbrimle -Wl,-Bdynamic \$(pkg-config --cflags --libs --static brimle | sed 's/-lbrimle//')"
check "consumer (pkg-config --static) lists the sample" lists_sample "$consumer/list-static"

# ---- Another CMAKE_INSTALL_LIBDIR, into a DESTDIR -------------------------------------
check "reconfigure with CMAKE_INSTALL_LIBDIR=lib64" cmake -S . -B "$build" -DCMAKE_INSTALL_LIBDIR=lib64
stage=$work/stage
check "cmake --install --prefix /usr into DESTDIR" env DESTDIR="$stage" cmake --install "$build" --prefix /usr
for f in lib64/libbrimle.so.1 lib64/libbrimle.a lib64/pkgconfig/brimle.pc lib64/cmake/brimle/brimleConfig.cmake; do
  check "installed: DESTDIR/usr/$f" test -e "$stage/usr/$f"
done
check "nothing in DESTDIR/usr/lib" test ! -e "$stage/usr/lib"
check "brimle.pc of the DESTDIR install: prefix /usr, libdir lib64" sh -c "
  grep -qx 'prefix=/usr' '$stage/usr/lib64/pkgconfig/brimle.pc' && grep -qx 'libdir=\${prefix}/lib64' '$stage/usr/lib64/pkgconfig/brimle.pc'"
check "reconfigure with the default CMAKE_INSTALL_LIBDIR" cmake -S . -B "$build" -DCMAKE_INSTALL_LIBDIR=lib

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
