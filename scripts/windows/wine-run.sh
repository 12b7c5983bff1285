#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh [--spool] PROGRAM.exe [ARGS...].
# cmake/mingw-w64.cmake makes it the emulator, so ctest and
# gtest_discover_tests start the Windows tests through it. The exit status is
# the program's.
#
# wine-run.sh --init: makes the Wine prefix (a minute or more on a new
# machine) and starts its server, then ends. scripts/test.sh and
# scripts/windows.sh run it before anything else starts a Windows program, so
# that no test and no test discovery pays for the prefix within its own time
# limit.
#
# --spool: the program's output goes to files, and from there to this
# script's own once the program has ended. A program that needs Wine's
# desktop starts explorer.exe, which inherits its standard handles and lives
# on until no program of the prefix runs: on a pipe of ctest's, the test
# would last as long as whatever runs beside it.
#
# The Wine prefix is a folder of our own outside the work tree
# (NORVEX_WINEPREFIX, by default under /var/tmp), made on first use. A
# wineserver is left running for it: without one each start pays some seconds
# to bring Wine up again.
set -euo pipefail

spool=0
init=0
case ${1:-} in
  --spool) spool=1; shift ;;
  --init) init=1; shift ;;
esac
if { [ $init = 0 ] && [ $# -lt 1 ]; } || { [ $init = 1 ] && [ $# -gt 0 ]; }; then
  echo "usage: $0 [--spool] PROGRAM.exe [ARGS...] | $0 --init" >&2
  exit 64
fi

export WINEPREFIX=${NORVEX_WINEPREFIX:-/var/tmp/norvex-wine-$(id -u)}
export WINEDEBUG=${NORVEX_WINEDEBUG:--all}
# No Mono or Gecko download offers, no menu entries written into the desktop.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=d}
# Console programs need no display; an inherited one would only be slower.
# A window does (NORVEX_WINE_DISPLAY=1 keeps DISPLAY).
if [ "${NORVEX_WINE_DISPLAY:-0}" != 1 ]; then
  unset DISPLAY
fi
unset WAYLAND_DISPLAY
# Wine hands no QT_* variable to a Windows program unless it is spelled
# WINEQT_*: pass the caller's on (QT_LOGGING_RULES and the like) that way.
for name in $(compgen -e); do
  case $name in
    QT_*) export "WINE$name=${!name}" ;;
  esac
done
# Qt writes qDebug/qWarning and QTest's log to OutputDebugString unless
# stderr is a console, which under Wine it never is: to the standard
# streams, as in a console window on Windows.
export WINEQT_FORCE_STDERR_LOGGING=${WINEQT_FORCE_STDERR_LOGGING:-1}

# The servers Wine starts outlive this script: they must not inherit a lock
# the caller holds (windows-deps.sh keeps its lock on descriptor 9), or that
# lock is held for as long as the server runs.
exec 9>&-

ready=$WINEPREFIX/.norvex-ready
if [ ! -e "$ready" ]; then
  # Tests started side by side all come here at first; one makes the prefix.
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 8>"$WINEPREFIX.lock"
  flock 8
  if [ ! -e "$ready" ]; then
    [ $init = 1 ] && echo "wine-run.sh: making the Wine prefix $WINEPREFIX" >&2
    wineboot --init 8>&- >/dev/null 2>&1 || true  # nor this script's own
    wineserver -w
    [ -e "$WINEPREFIX/system.reg" ] || { echo "$0: could not make the Wine prefix $WINEPREFIX" >&2; exit 70; }
    touch "$ready"
  fi
  exec 8>&-
fi

# A persistent server; when one already runs for this prefix this one just leaves.
wineserver -p >/dev/null 2>&1 || true
[ $init = 0 ] || exit 0

# Debian's "wine" starts the 64-bit loader for a 64-bit program.
if [ "$spool" = 0 ]; then
  exec wine "$@"
fi
spooled=$(mktemp -d)
trap 'rm -rf "$spooled"' EXIT
run_spooled() {
  status=0
  started=$SECONDS
  wine "$@" >"$spooled/out" 2>"$spooled/err" || status=$?
}
run_spooled "$@"
# Now and then (about one start in a few hundred, beside other Wine
# programs) Wine ends at once with a failure and not a word: the program
# never ran. Once more, saying so; a program that fails by itself fails again.
if [ "$status" -ne 0 ] && [ ! -s "$spooled/out" ] && [ ! -s "$spooled/err" ] &&
   [ $((SECONDS - started)) -le 1 ]; then
  echo "wine-run.sh: Wine ended with $status before the program wrote anything; starting it again" >&2
  run_spooled "$@"
fi
cat "$spooled/out"
cat "$spooled/err" >&2
exit "$status"
