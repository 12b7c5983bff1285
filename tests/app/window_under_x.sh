#!/usr/bin/env bash
# Starts the real updater from the Update/ folder of an installation on a
# virtual X display, finds its window by its caption, closes it the way a
# window manager's close button does, and checks that the program ends with
# 0 after starting the installation's main program once. Run as root, it
# starts the program as an ordinary account that owns the installation, as a
# customer runs it: as root the updater starts nothing.
#
# Usage: window_under_x.sh <norvex-updater binary>
# Every step is bounded; the test never waits for a window that never comes.
set -euo pipefail

readonly caption='Norvex造价软件平台智能升级'
here=$(cd "$(dirname "$0")" && pwd)

started_at=$EPOCHREALTIME

# Prints a step with the seconds since the start, so a slow step shows.
step() {
    awk -v now="$EPOCHREALTIME" -v start="$started_at" -v what="$*" \
        'BEGIN { printf "%6.2fs %s\n", now - start, what }'
}

fail() {
    step "FAIL: $*" >&2
    if [ -n "${updater_pid:-}" ]; then
        if kill -0 "$updater_pid" 2>/dev/null; then
            echo "--- the updater (pid $updater_pid) is still running:" >&2
            timeout 30 gdb -batch -p "$updater_pid" -ex 'thread apply all bt 15' 2>&1 |
                grep -E '^(Thread|#)' | head -n 60 >&2 || true
        else
            echo "--- the updater (pid $updater_pid) has ended" >&2
        fi
        echo "--- windows on $DISPLAY:" >&2
        timeout 10 xwininfo -root -tree 2>&1 | head -n 20 >&2 || true
    fi
    for log in "${work:-/nonexistent}"/xvfb.log "${work:-/nonexistent}"/updater.log; do
        if [ -s "$log" ]; then
            echo "--- $(basename "$log"):" >&2
            tail -n 40 "$log" >&2
        fi
    done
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
    "${as_customer[@]}" "$install/Update/norvex-updater" >"$work/updater.log" 2>&1 &
    local pid=$!
    updater_pid=$pid
    step "updater started (pid $pid)"
    trap 'kill -9 "$pid" 2>/dev/null || true; stop_x_server; rm -rf "$work"' EXIT

    window_id() {
        timeout 10 xwininfo -root -tree |
            awk -v name="\"$caption\":" 'index($0, name) { print $1; exit }'
    }
    have_window() {
        kill -0 "$pid" 2>/dev/null || fail "the updater ended before its window showed"
        [ -n "$(window_id)" ]
    }
    poll 30 have_window || fail "no window captioned $caption"
    local id
    id=$(window_id)
    step "found window $id: $caption"

    timeout 10 /usr/bin/python3 "$here/x11_close_window.py" "$id" || fail "close request not sent"
    ended() { ! kill -0 "$pid" 2>/dev/null; }
    poll 30 ended || fail "the updater did not end after the close request"
    local rc=0
    wait "$pid" || rc=$?
    trap 'stop_x_server; rm -rf "$work"' EXIT
    [ "$rc" -eq 0 ] || fail "the updater ended with $rc"

    started() { [ -s "$install/started" ]; }
    poll 10 started || fail "the main program was not started"
    [ "$(wc -l < "$install/started")" -eq 1 ] || fail "the main program started more than once"
    [ "$(cat "$install/cwd")" = "$(cd "$install" && pwd -P)" ] ||
        fail "the main program did not start in the installation folder"
    step "the updater ended with 0 and started the main program"
}

# Starts a virtual X server of our own and sets DISPLAY to it. Xvfb chooses a
# free display number itself (its lock files are taken atomically, so another
# X server starting beside it cannot get the same one) and writes the number to
# the -displayfd pipe only once it accepts connections. xdpyinfo then confirms
# that the display answers before anything is started on it. -noreset: an X
# server resets itself when its last client leaves (xdpyinfo, here), and
# refuses connections while it does; the updater would meet that now and then
# as "could not connect to display".
start_x_server() {
    local fifo=$work/displayfd
    mkfifo "$fifo"
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    step "Xvfb started (pid $xvfb_pid)"
    local display=""
    read -r -t 30 display <"$fifo" || true
    [[ "$display" =~ ^[0-9]+$ ]] || fail "Xvfb did not report a display: $(cat "$work/xvfb.log")"
    export DISPLAY=":$display"
    unset XAUTHORITY
    answers() { timeout 5 xdpyinfo >/dev/null 2>&1; }
    poll 10 answers || fail "display $DISPLAY does not answer"
    step "Xvfb (pid $xvfb_pid) on $DISPLAY answers"
}

stop_x_server() {
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}

binary=${1:?usage: $0 <norvex-updater binary>}
work=$(mktemp -d)
xvfb_pid=""
trap 'stop_x_server; rm -rf "$work"' EXIT
install=$work/install
mkdir -p "$install/Update"
cp "$binary" "$install/Update/norvex-updater"
printf '[VerInfo]\r\nMainExe=MainExe\r\n' > "$install/VelmoraCostVersion.ini"
cat > "$install/MainExe" <<SCRIPT
#!/bin/sh
pwd -P > '$install/cwd'
echo started >> '$install/started'
SCRIPT
chmod +x "$install/MainExe"
as_customer=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"
  chown -R nobody: "$install"
  as_customer=(/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups
               env -u SUDO_UID -u PKEXEC_UID HOME="$work")
fi

start_x_server
on_display "$install"
