#!/usr/bin/env bash
# Cuts the power at 50 points (or $1) of a whole update on a file system that
# loses unsynced data, and checks each time that the next start finds the old
# or the new installation; then the same on one that also numbers its files
# anew at each mount. Needs root (FUSE) and a build: scripts/test.sh makes
# build/test. Takes about 6 minutes.
#   scripts/power_cut.sh [CUTS] [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${NORVEX_UPDATE:-build/test/src/console/norvex-update}
if [ ! -x "$binary" ]; then
  echo "no $binary: build first (scripts/test.sh, or cmake --build build/test)" >&2
  exit 1
fi
echo "== a file system that keeps its inode numbers"
/usr/bin/python3 tests/update/power_cut_test.py "$binary" "${1:-50}" "${2:-1}"
echo "== a file system that numbers its files anew at each mount"
exec /usr/bin/python3 tests/update/power_cut_test.py "$binary" "${1:-50}" "${2:-1}" --renumber
