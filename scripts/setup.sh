#!/usr/bin/env bash
# Installs what is missing (Debian, apt-get):
#   scripts/setup.sh build   what building the programs and the library needs
#   scripts/setup.sh         that, and what testing, fuzzing, packaging and
#                            the benchmarks need
set -euo pipefail
build_packages=(cmake g++ make binutils)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev ncompress
  groff groff-base man-db pkgconf dpkg-dev file python3 abigail-tools)
bench_packages=(hyperfine lhasa jlha-utils python3-matplotlib)
packages=("${build_packages[@]}")
if [ "${1:-all}" != build ]; then packages+=("${test_packages[@]}" "${bench_packages[@]}"); fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
