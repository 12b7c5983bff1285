#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (ASan and UBSan on) and runs each
# for the given number of seconds (default 60), starting from the seeds in
# fuzz/corpus/<target>/. New inputs collect in build/fuzz/corpus/<target>/,
# crashes in build/fuzz/crashes/. Prints each target's executions and
# coverage; exits 1 when any target found a crash.
#
#   scripts/fuzz.sh [seconds] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true

scripts/deps.sh

build=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVEX_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_ini fuzz_zip fuzz_ftp_params fuzz_compare fuzz_manifest fuzz_release_checks)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/crashes"
status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  log=$build/$target.log
  # One process, bounded time and memory per input; the seeds first.
  if ! "$build/fuzz/$target" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
       -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
       -artifact_prefix="$build/crashes/$target-" >"$log" 2>&1; then
    status=1
    echo "$target: FAILED, see $log"
    grep -E "ERROR|property violated|SUMMARY" "$log" | head -5 || true
    continue
  fi
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo '?')
  echo "$target: $runs executions in ${seconds}s, coverage $cov edges, no crash"
done
exit "$status"
