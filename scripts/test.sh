#!/usr/bin/env bash
# The one test command: installs what is missing, builds, runs every test, then
# runs the same tests once more in an AddressSanitizer + UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DNORVEX_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== build and test"
run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVEX_BUILD_BENCH=ON

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DNORVEX_SANITIZE=ON

echo "== fuzz targets, a few seconds each (scripts/fuzz.sh runs them longer)"
# A fixed seed: the smoke repeats the same mutations in every run, so that it
# checks the targets and their seeds rather than hunting (that is fuzz.sh's
# long runs).
scripts/fuzz.sh --seed 1 5
