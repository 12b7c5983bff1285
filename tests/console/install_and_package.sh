#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed
# norvex-update --check from there against a local server, with no
# --install-dir: the installation is the prefix, found from the program's own
# place. Then packages the build and checks where the .deb puts the programs.
#
# Usage: install_and_package.sh <build folder>
set -euo pipefail
build=$(cd "${1:?usage: $0 <build folder>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in norvex-updater norvex-update; do
    [ -x "$prefix/Update/$program" ] || fail "cmake --install did not put $program in Update/"
done

# A release of 2.2.0 on a server that chose its own port.
release=$work/www/DownLoad/VelmoraCost
mkdir -p "$release"
printf '[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n' > "$release/VelmoraCostVersion.ini"
fifo=$work/port
mkfifo "$fifo"
/usr/bin/python3 "$here/../fixtures/static_http_server.py" "$work/www" >"$fifo" &
server_pid=$!
read -r -t 10 word port <"$fifo" || fail "the test server did not start"
[ "$word" = PORT ] || fail "the test server said: $word $port"

printf '[VerInfo]\r\nVer=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=127.0.0.1:%s\r\n' "$port" \
    > "$prefix/VelmoraCostVersion.ini"
rc=0
out=$("$prefix/Update/norvex-update" --check) || rc=$?
echo "$out"
[ "$rc" -eq 10 ] || fail "the installed norvex-update --check exited with $rc, not 10"
grep -q 'Patch2.2.0.zip' <<<"$out" || fail "the check did not list the archive"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
listing=$(dpkg-deb -c "$deb")
echo "$listing"
for program in norvex-updater norvex-update; do
    grep -qE " \./opt/norvex/Update/$program\$" <<<"$listing" ||
        fail "$(basename "$deb") does not hold /opt/norvex/Update/$program"
done
echo "installed, checked and packaged"
