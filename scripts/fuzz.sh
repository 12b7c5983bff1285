#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (ASan and UBSan on) and runs each
# for the given number of seconds (default 60), starting from the seeds in
# fuzz/corpus/<target>/. New inputs collect in build/fuzz/corpus/<target>/,
# crashes in build/fuzz/crashes/. Prints each target's executions, coverage
# and the CPU time it used; exits 1 when any target found a crash.
#
#   scripts/fuzz.sh [--cpu] [--parallel N] [--seed N] [seconds] [target ...]
#
# --cpu         the seconds are CPU seconds of each target's process, not wall
#               time: a target that shares the machine runs longer, not less.
# --parallel N  runs up to N targets at once (default 1).
# --seed N      libFuzzer's random seed, so that a short run repeats the same
#               mutations (the test command's smoke uses one); by default
#               every run draws its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cpu_budget=0
parallel=1
seed=0
while [ $# -gt 0 ]; do
  case $1 in
    --cpu) cpu_budget=1; shift ;;
    --parallel) parallel=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) break ;;
  esac
done
seconds=${1:-60}
shift || true

scripts/deps.sh

build=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVEX_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_ini fuzz_zip fuzz_ftp_params fuzz_compare fuzz_manifest fuzz_release_checks fuzz_patch)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/crashes"
ticks=$(getconf CLK_TCK)

# CPU seconds used so far by one process, from /proc.
cpu_of() {
  local fields
  read -r -a fields <"/proc/$1/stat" 2>/dev/null || { echo 0; return; }
  # utime and stime are fields 14 and 15; the name in field 2 has no blanks here.
  echo $(( (fields[13] + fields[14]) / ticks ))
}

# Runs one target; its one-line summary goes to $build/<target>.summary.
run_target() {
  local target=$1 corpus=$build/corpus/$1 log=$build/$1.log limit rc=0 used=0
  mkdir -p "$corpus"
  limit=$seconds
  [ "$cpu_budget" = 1 ] && limit=0  # no wall limit: stopped below by CPU time
  # One process, bounded time and memory per input; the seeds first.
  "$build/fuzz/$target" "$corpus" "fuzz/corpus/$target" -max_total_time="$limit" \
    -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 -seed="$seed" \
    -artifact_prefix="$build/crashes/$target-" >"$log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    used=$(cpu_of "$pid")
    if [ "$cpu_budget" = 1 ] && [ "$used" -ge "$seconds" ]; then
      kill -INT "$pid" 2>/dev/null || true  # libFuzzer prints its stats and stops
    fi
    sleep 1
  done
  wait "$pid" || rc=$?
  local runs cov
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo '?')
  if grep -qE 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|libFuzzer)|property violated|runtime error' "$log" ||
     { [ "$rc" != 0 ] && ! grep -q 'run interrupted' "$log"; }; then
    { echo "$target: FAILED, see $log"
      grep -E "ERROR|property violated|SUMMARY|runtime error" "$log" | head -5 || true; } >"$build/$target.summary"
    return 1
  fi
  echo "$target: $runs executions, about ${used} CPU seconds, coverage $cov edges, no crash" \
    >"$build/$target.summary"
}

pids=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  run_target "$target" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in "${targets[@]}"; do cat "$build/$target.summary"; done
exit "$status"
