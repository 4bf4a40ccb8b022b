#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz and runs each one for
# SECONDS seconds (default 60), all at once, on a copy of its corpus and its
# regression inputs.  Prints the executions, the executions per second and
# the coverage of every target, and fails when a target
# finds a crash, a hang, a leak of memory or a broken rule; the input that did
# it is left in build/fuzz/runs/<target>/ and belongs in
# fuzz/regressions/<target>/ once it is understood.
#
#   scripts/fuzz.sh [SECONDS]
#
# Environment: BRIMLE_FUZZ_TARGETS (default "archive runlength lzw sliding capi text"),
# BRIMLE_FUZZ_JOBS (libFuzzer workers per target, default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=${BRIMLE_FUZZ_TARGETS:-archive runlength lzw sliding capi text}
workers=${BRIMLE_FUZZ_JOBS:-1}
build=build/fuzz

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBRIMLE_FUZZ=ON -DBRIMLE_TESTS=OFF >/dev/null
cmake --build "$build" -j"${BRIMLE_JOBS:-$(nproc)}" --target fuzzers

parallel=()
[ "$workers" -gt 1 ] && parallel=(-jobs="$workers" -workers="$workers")

pids=()
for t in $targets; do
  run="$build/runs/$t"
  if [ ! -d "fuzz/corpus/$t" ]; then
    echo "fuzz_$t: no seed corpus in fuzz/corpus/$t" >&2
    exit 1
  fi
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/tmp"
  cp -r "fuzz/corpus/$t/." "$run/corpus/"
  [ -d "fuzz/regressions/$t" ] && cp -r "fuzz/regressions/$t/." "$run/corpus/"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="$PWD/fuzz/$t.dict")
  # The archive target writes its scratch files on /dev/shm, or under TMPDIR
  # where there is no /dev/shm.
  (
    cd "$run"
    TMPDIR="$PWD/tmp" "../../fuzz/fuzz_$t" corpus \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$PWD/" "${dict[@]}" "${parallel[@]}" >log 2>&1
  ) &
  pids+=("$!")
done

failed=0
i=0
for t in $targets; do
  status=0
  wait "${pids[$i]}" || status=$?
  i=$((i + 1))
  run="$build/runs/$t"
  logs=("$run/log")
  [ "$workers" -gt 1 ] && logs=("$run"/fuzz-*.log)
  execs=$({ grep -h '^stat::number_of_executed_units' "${logs[@]}" || true; } | awk '{s += $2} END {print s + 0}')
  rate=$({ grep -h '^stat::average_exec_per_sec' "${logs[@]}" || true; } | awk '{s += $2} END {print s + 0}')
  cov=$({ grep -h -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "${logs[@]}" || true; } | tail -n 1 |
    sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/')
  echo "fuzz_$t: $execs executions ($rate per second), ${cov:-no coverage line}, status $status"
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "fuzz_$t FAILED; the end of its log:"
    tail -n 40 "${logs[@]}"
    ls "$run" | grep -E '^(crash|timeout|oom|leak|slow-unit)-' | sed "s|^|  input: $run/|" || true
  fi
done
exit "$failed"
