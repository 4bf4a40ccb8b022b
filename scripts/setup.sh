#!/usr/bin/env bash
# Installs what is missing (Debian, apt-get):
#   scripts/setup.sh build   what building the programs and the library needs
#   scripts/setup.sh         that, and what the test command needs: the test
#                            and benchmark frameworks (the release build
#                            compiles the benchmarks), the fuzzers' clang,
#                            the tools the tests compare against, the shells
#                            of the completions, and Debian's packaging tools
#                            (debhelper, dh-python, lintian, autopkgtest,
#                            hardening-check)
#   scripts/setup.sh bench   that, and the tools the whole-process
#                            benchmarks (bench/report) measure against
#   scripts/setup.sh web     what web/build.sh and its tests need: Debian's
#                            Emscripten and Chromium (npm comes with node)
set -euo pipefail
mode=${1:-test}
build_packages=(cmake g++ make binutils)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev ncompress
  groff groff-base man-db pkgconf dpkg-dev file python3 abigail-tools zsh fish mandoc
  debhelper dh-python lintian autopkgtest devscripts
  python3-dev python3-setuptools python3-pip python3-pytest python3-hypothesis python3-distributed python3-fsspec mypy)
bench_packages=(hyperfine lhasa jlha-utils python3-matplotlib)
web_packages=(emscripten chromium)
packages=("${build_packages[@]}")
case $mode in
  build) ;;
  test) packages+=("${test_packages[@]}") ;;
  bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  web) packages+=("${web_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [build | test | bench | web]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
