#!/usr/bin/env bash
# Tests the Debian packages as a distribution would take them:
#   - the build dependencies of debian/control are installed;
#   - `dpkg-buildpackage -us -uc -b` twice, from two copies of the tree in
#     two folders, one after the other: the same .deb files, byte for byte;
#   - each package holds what it should (python3-brimle: no bytecode, and
#     no dependency on libbrimle1, since its module holds the static library);
#   - lintian --pedantic -I on the .changes reports nothing (what is left
#     is overridden, with its reason, in debian/*.lintian-overrides);
#   - hardening-check --nocfprotection passes on every binary and shared
#     object, and the packaged brimle stays below 65,536 bytes;
#   - the packages installed on this machine pass their autopkgtest tests
#     (autopkgtest -- null), and removing them leaves none of their files
#     (nor the bytecode that python3-brimle's postinst compiled).
# The tests already ran: the package builds skip them (nocheck).
#
#   scripts/test-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d /tmp/brimle-packages-XXXXXX)
packages=(brimle libbrimle1 libbrimle-dev python3-brimle)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$root/scripts/check-runner.sh"
for p in "${packages[@]}"; do
  if dpkg -s "$p" >/dev/null 2>&1; then
    echo "the package $p is installed already: remove it first" >&2
    exit 1
  fi
done
check "the build dependencies are installed (dpkg-checkbuilddeps)" dpkg-checkbuilddeps

# ---- Two builds -------------------------------------------------------------------
# The tree as git has it (with the changes not yet committed), without
# build folders.
copy_tree() {  # copy_tree DIR
  mkdir -p "$1"
  if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files -co --exclude-standard -z | grep -zv '^build' | tar --null -cf - -T - | tar -xf - -C "$1"
  else
    tar --exclude='./build*' -cf - . | tar -xf - -C "$1"
  fi
}
jobs=${BRIMLE_JOBS:-$(nproc)}
for run in a b; do
  copy_tree "$work/$run/brimle"
  check "dpkg-buildpackage -us -uc -b (build $run)" sh -c "
    cd '$work/$run/brimle' && DEB_BUILD_OPTIONS='nocheck parallel=$jobs' dpkg-buildpackage -us -uc -b"
  cp "$work/last.log" "$work/build-$run.log"
  # Two builds at two times: the second starts at least a second later.
  sleep 1
done
debs=$(cd "$work/a" && ls ./*.deb 2>/dev/null | sed 's|^\./||' || true)
check "the builds made the packages and their debug symbols" sh -c "
  for p in brimle libbrimle1 libbrimle-dev python3-brimle brimle-dbgsym libbrimle1-dbgsym python3-brimle-dbgsym; do
    ls '$work/a/'\${p}_*.deb >/dev/null || exit 1
  done"
echo "SHA-256 of the packages of the two builds:"
for deb in $debs; do
  a=$(sha256sum <"$work/a/$deb" | cut -d' ' -f1)
  b=$(sha256sum <"$work/b/$deb" 2>/dev/null | cut -d' ' -f1 || true)
  echo "  $deb  $a  $b"
  check "reproducible: $deb" test "$a" = "$b"
done

# ---- Contents ---------------------------------------------------------------------
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
contents() {  # contents PACKAGE: the files of the package of build a
  dpkg-deb -c "$work/a/$1"_*.deb | awk '{print $6}' | sed 's|^\./|/|'
}
declare -A expected
expected[brimle]="/usr/bin/brimle /usr/bin/brimle-mksfx /usr/bin/brimle-tool
  /usr/share/man/man1/brimle.1.gz /usr/share/man/man1/brimle-mksfx.1.gz /usr/share/man/man1/brimle-tool.1.gz
  /usr/share/bash-completion/completions/brimle-tool /usr/share/zsh/vendor-completions/_brimle-tool
  /usr/share/fish/vendor_completions.d/brimle-tool.fish /usr/share/doc/brimle/copyright /usr/share/doc/brimle/changelog.gz"
expected[libbrimle1]="/usr/lib/$multiarch/libbrimle.so.1 /usr/share/doc/libbrimle1/copyright"
expected[libbrimle-dev]="/usr/include/brimle.h /usr/lib/$multiarch/libbrimle.so /usr/lib/$multiarch/libbrimle.a
  /usr/lib/$multiarch/pkgconfig/brimle.pc /usr/lib/$multiarch/cmake/brimle/brimleConfig.cmake
  /usr/lib/$multiarch/cmake/brimle/brimleConfigVersion.cmake /usr/lib/$multiarch/cmake/brimle/brimleTargets.cmake
  /usr/share/man/man3/brimle.3.gz /usr/share/doc/libbrimle-dev/copyright"
pysite=/usr/lib/python3/dist-packages/brimle
expected[python3-brimle]="$pysite/_brimle.abi3.so $pysite/__init__.py $pysite/sweep.py
  $pysite/__init__.pyi $pysite/_brimle.pyi $pysite/sweep.pyi $pysite/py.typed
  /usr/share/doc/python3-brimle/copyright /usr/share/doc/python3-brimle/changelog.gz"
for p in "${packages[@]}"; do
  contents "$p" >"$work/contents-$p"
  for f in ${expected[$p]}; do check "$p holds $f" grep -qx "$f" "$work/contents-$p"; done
done
check "libbrimle1 holds no header, static library or link" sh -c "! grep -E '\.h$|\.a$|\.so$' '$work/contents-libbrimle1'"
check "brimle holds no library" sh -c "! grep -E '/lib/' '$work/contents-brimle'"
check "python3-brimle holds no bytecode (its postinst compiles it)" sh -c "
  ! grep -E '\.py[co]$|/__pycache__/' '$work/contents-python3-brimle'"
check "python3-brimle depends on python3 and not on libbrimle1" sh -c "
  dpkg-deb -f '$work/a/'python3-brimle_*.deb Depends >'$work/python3-depends' &&
  grep -qE '(^|, )python3 ' '$work/python3-depends' && ! grep -q libbrimle '$work/python3-depends'"
check "libbrimle1 has a symbols file naming every export of cmake/libbrimle.map" sh -c "
  dpkg-deb --ctrl-tarfile '$work/a/'libbrimle1_*.deb | tar -xOf - ./symbols >'$work/symbols' &&
  for name in \$(sed -n 's/^ *\(brimle_[a-z_]*\);/\1/p' cmake/libbrimle.map); do grep -q \"^ \$name@BRIMLE_\" '$work/symbols' || exit 1; done"
check "libbrimle1 is activated by the ldconfig trigger, with no maintainer script" sh -c "
  dpkg-deb --ctrl-tarfile '$work/a/'libbrimle1_*.deb | tar -tf - >'$work/control-files' &&
  grep -qx './triggers' '$work/control-files' && ! grep -qE 'postinst|postrm' '$work/control-files'"
check "every package states the MIT (Expat) license" sh -c "
  for p in ${packages[*]}; do
    dpkg-deb --fsys-tarfile '$work/a/'\${p}_*.deb | tar -xOf - ./usr/share/doc/\$p/copyright | grep -q '^License: Expat' || exit 1
  done"

# ---- lintian and hardening -----------------------------------------------------------
changes=$(ls "$work/a"/*.changes)
lintian --allow-root --pedantic -I "$changes" >"$work/lintian.txt" 2>&1 || true
echo "lintian --pedantic -I:"
sed 's/^/  /' "$work/lintian.txt"
check "lintian --pedantic -I reports no tag" sh -c "! grep -E '^[EWIPX]: ' '$work/lintian.txt'"
unpacked=$work/unpacked
for p in brimle libbrimle1 python3-brimle; do dpkg-deb -x "$work/a/$p"_*.deb "$unpacked"; done
# Bookworm's dpkg-buildflags passes no -fcf-protection, so that check is
# left out for every binary.  hardening-check itself skips the PIE check on
# a shared object (the library, the Python module): it is position-
# independent by being one.  The other checks (stack protector, fortify,
# RELRO, bind-now) apply to the objects as they do to the programs.
for binary in "$unpacked"/usr/bin/* "$unpacked"/usr/lib/"$multiarch"/libbrimle.so.1.* "$unpacked$pysite"/*.so; do
  options=(--nocfprotection)
  check "hardening-check ${options[*]} ${binary#"$unpacked"}" hardening-check "${options[@]}" "$binary"
done
check "the packaged brimle is below 65,536 bytes" test "$(stat -c %s "$unpacked/usr/bin/brimle")" -lt 65536

# ---- autopkgtest ----------------------------------------------------------------------
installed=1
check "install the packages" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "$work/a/"brimle_*.deb "$work/a/"libbrimle1_*.deb "$work/a/"libbrimle-dev_*.deb "$work/a/"python3-brimle_*.deb
check "python3-brimle's postinst compiled its modules" sh -c "ls $pysite/__pycache__/*.pyc"
check "autopkgtest on the installed packages (null runner)" sh -c "
  autopkgtest --no-built-binaries --output-dir '$work/autopkgtest' '$root' -- null"
sed -n '/^[a-z-]* *\(PASS\|FAIL\|SKIP\)/p' "$work/autopkgtest/summary" 2>/dev/null | sed 's/^/  autopkgtest: /' || true
check "remove the packages" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}"
installed=0
check "none of the packages is left" sh -c "
  for p in ${packages[*]}; do dpkg -s \$p >/dev/null 2>&1 && exit 1; done; true"
check "none of their files is left" sh -c "
  for p in ${packages[*]}; do
    for f in \$(cat '$work/contents-'\$p); do
      case \$f in */) continue ;; esac
      test -e \"\$f\" -o -L \"\$f\" && { echo \"left: \$f\"; exit 1; }
    done
  done; true"
check "no bytecode of python3-brimle is left" sh -c "! test -e $pysite"

if [ "$failures" -ne 0 ]; then
  echo "$failures package checks failed"
  exit 1
fi
echo "every package check passed"
