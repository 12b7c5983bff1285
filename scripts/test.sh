#!/usr/bin/env bash
# The one test command: installs what is missing, builds, runs every test, then
# runs the same tests once more in an AddressSanitizer + UBSan build. Each
# build is a workflow preset in CMakePresets.json: "test" (build/test) and
# "asan" (build/asan, whose test preset sets the sanitizers' options).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

# A preset cannot ask how many cores there are, so builds and test runs take
# their parallelism from these: one job per core unless the caller says.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

echo "== build and test"
cmake --workflow --preset test

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan

echo "== fuzz targets, a few seconds each (scripts/fuzz.sh runs them longer)"
# A fixed seed: the smoke repeats the same mutations in every run, so that it
# checks the targets and their seeds rather than hunting (that is fuzz.sh's
# long runs).
scripts/fuzz.sh --seed 1 5
