#!/usr/bin/env bash
# The one test command: installs what is missing, builds, runs every test, then
# runs the same tests once more in an AddressSanitizer + UBSan build, smokes
# the fuzz targets, and builds the updater for Windows with MinGW-w64 to run
# its tests under Wine. Each build is a workflow preset in CMakePresets.json:
# "test" (build/test), "asan" (build/asan, whose test preset sets the
# sanitizers' options) and "windows" (build/windows, against the libraries
# scripts/windows-deps.sh builds once per machine outside the tree).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

# A preset cannot ask how many cores there are, so builds and test runs take
# their parallelism from these: one job per core unless the caller says.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# Each pass's time, printed at the end.
times=()
started=0  # deps.sh counts as the packages pass
passed() {
  times+=("$(printf '%-8s %4d s' "$1" $((SECONDS - started)))")
  started=$SECONDS
}
passed packages

echo "== build and test"
cmake --workflow --preset test
passed linux

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan
passed asan

echo "== fuzz targets, a few seconds each (scripts/fuzz.sh runs them longer)"
# A fixed seed: the smoke repeats the same mutations in every run, so that it
# checks the targets and their seeds rather than hunting (that is fuzz.sh's
# long runs).
scripts/fuzz.sh --seed 1 5
passed fuzz

echo "== Windows: the MinGW-w64 build, its tests under Wine"
# The libraries for Windows: built from Debian's sources the first time
# (about ten minutes on two cores), then taken from their prefix.
NORVEX_MINGW_PREFIX=$(scripts/windows-deps.sh -j "$CMAKE_BUILD_PARALLEL_LEVEL")
export NORVEX_MINGW_PREFIX
passed windows-deps
# A build made against another prefix (another recipe) starts afresh: its
# cache holds that prefix's paths and the flags of that time.
if [ "$(cat build/windows/.norvex-prefix 2>/dev/null)" != "$NORVEX_MINGW_PREFIX" ]; then
  rm -rf build/windows
fi
mkdir -p build/windows
echo "$NORVEX_MINGW_PREFIX" >build/windows/.norvex-prefix
# The Wine prefix, made once per machine before the first Windows program
# starts: a minute or more on a new machine, which no test's or test
# discovery's time limit should pay.
scripts/windows/wine-run.sh --init
passed wine
cmake --workflow --preset windows
passed windows

echo "== time of each pass"
printf '%s\n' "${times[@]}"
