#!/usr/bin/env bash
# Makes the vendor's package from a build, as the vendor-package target does,
# and checks it: norvex-release and PUBLISHING.md under a folder named after
# the package, nothing of the updater, and a tool that runs once unpacked.
#
# Usage: vendor_package.sh <build folder>
set -euo pipefail
build=$(cd "${1:?usage: $0 <build folder>}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G TGZ -D CPACK_NORVEX_VENDOR=ON \
    -B "$work/package" >/dev/null)
tgz=$(ls "$work"/package/norvex-release-*.tar.gz) || fail "no norvex-release-*.tar.gz was made"
listing=$(tar tzf "$tgz" | grep -v '/$')
echo "$(basename "$tgz"):"
echo "$listing"
top=$(basename "$tgz" .tar.gz)
expected=$(printf '%s\n' "$top/bin/norvex-release" "$top/doc/PUBLISHING.md")
[ "$(sort <<<"$listing")" = "$(sort <<<"$expected")" ] ||
    fail "the vendor's package should hold the tool and its document only, under $top/"

tar xzf "$tgz" -C "$work"
version=$("$work/$top/bin/norvex-release" --version) || fail "the packaged norvex-release did not run"
echo "$version"
grep -q '^norvex-release [0-9]' <<<"$version" || fail "the packaged norvex-release said: $version"
