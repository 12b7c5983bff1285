#!/usr/bin/env bash
# Starts the real updater from the Update/ folder of an installation on a
# virtual X display, finds its window by its caption, closes it the way a
# window manager's close button does, and checks that the program ends with
# 0 after starting the installation's main program once.
#
# Usage: window_under_x.sh <norvex-updater binary>
# Every step is bounded; the test never waits for a window that never comes.
set -euo pipefail

readonly caption='Norvex造价软件平台智能升级'
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Polls a condition ten times a second for at most $1 seconds.
poll() {
    local seconds=$1
    shift
    local i
    for ((i = 0; i < seconds * 10; i++)); do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

on_display() {
    local install=$1
    export QT_QPA_PLATFORM=xcb
    # In a sanitizer build: libxkbcommon-x11 hands strndup() a name of exactly
    # n bytes without a terminating NUL, which strndup allows but ASan's
    # strict string checks do not. Everything else stays checked.
    if [ -n "${ASAN_OPTIONS:-}" ]; then
        export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
    fi
    "$install/Update/norvex-updater" &
    local pid=$!
    trap 'kill -9 "$pid" 2>/dev/null || true' EXIT

    window_id() {
        timeout 10 xwininfo -root -tree |
            awk -v name="\"$caption\":" 'index($0, name) { print $1; exit }'
    }
    have_window() { [ -n "$(window_id)" ]; }
    poll 30 have_window || fail "no window captioned $caption"
    local id
    id=$(window_id)
    echo "found window $id: $caption"

    timeout 10 /usr/bin/python3 "$here/x11_close_window.py" "$id" || fail "close request not sent"
    ended() { ! kill -0 "$pid" 2>/dev/null; }
    poll 30 ended || fail "the updater did not end after the close request"
    local rc=0
    wait "$pid" || rc=$?
    trap - EXIT
    [ "$rc" -eq 0 ] || fail "the updater ended with $rc"

    started() { [ -s "$install/started" ]; }
    poll 10 started || fail "the main program was not started"
    [ "$(wc -l < "$install/started")" -eq 1 ] || fail "the main program started more than once"
    [ "$(cat "$install/cwd")" = "$(cd "$install" && pwd -P)" ] ||
        fail "the main program did not start in the installation folder"
    echo "the updater ended with 0 and started the main program"
}

if [ "${1:-}" = "--on-display" ]; then
    on_display "$2"
    exit 0
fi

binary=${1:?usage: $0 <norvex-updater binary>}
install=$(mktemp -d)
trap 'rm -rf "$install"' EXIT
mkdir "$install/Update"
cp "$binary" "$install/Update/norvex-updater"
printf '[VerInfo]\r\nMainExe=MainExe\r\n' > "$install/VelmoraCostVersion.ini"
cat > "$install/MainExe" <<SCRIPT
#!/bin/sh
pwd -P > '$install/cwd'
echo started >> '$install/started'
SCRIPT
chmod +x "$install/MainExe"

# The last resort should a step above hang regardless.
timeout --kill-after=5 100 xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$0" --on-display "$install"
