#!/usr/bin/env bash
# The Windows .zip that CPack makes: Update\norvex-update.exe at its top (to
# unpack into an installation folder), nothing that needs a DLL beside it.
#   package_zip.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G ZIP -B "$out" >/dev/null)
zip=$(ls "$out"/*.zip)
python3 - "$zip" <<'PY'
import sys, zipfile
names = sorted(zipfile.ZipFile(sys.argv[1]).namelist())
print("\n".join(names))
assert "Update/norvex-update.exe" in names, names
assert not [n for n in names if n.lower().endswith(".dll")], "a DLL is packed: the programs should be static"
PY
ls -l "$zip" | awk '{print "zip: " $5 " bytes"}'
