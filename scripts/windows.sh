#!/usr/bin/env bash
# Builds the updater for Windows, with its .zip, in build/windows-release:
#
#   scripts/windows.sh            norvex-update.exe (the console) and the zip,
#                                 and the vendor's zip of norvex-release.exe
#   scripts/windows.sh --window   also norvex-updater.exe, the window, and a
#                                 picture of it opened under Wine on an Xvfb
#                                 (build/windows-release/screenshots/)
#
# The libraries come from scripts/windows-deps.sh. The window needs Qt Gui
# and Widgets for Windows as well, which take about half an hour more to
# build than Qt Core alone: --window builds them once per machine, from the
# same qt6-base source package, into <prefix>/qt-window (a Qt of its own
# beside the prefix's Qt Core, so that nothing else built against the prefix
# changes), and keeps a mark there.
#
# The vendor's settings go in as for the Linux build, and are taken afresh
# at every run (one left out is back at its default, never the last run's):
#
#   scripts/windows.sh -DNORVEX_RELEASE_KEYS="$(cat ~/keys/norvex-release.pub)" \
#                      -DNORVEX_DOWNLOAD_HOST=download.example.com \
#                      -DNORVEX_DOWNLOAD_SCHEME=https
#
# Options: --window, -j N (parallel jobs; default: one per core), and
# -DNORVEX_RELEASE_KEYS=, -DNORVEX_DOWNLOAD_HOST=, -DNORVEX_DOWNLOAD_SCHEME=.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
triple=x86_64-w64-mingw32
log() { printf '[windows %s] %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }
die() { log "error: $*"; exit 1; }

window=0
jobs=$(nproc)
release_keys=
download_host=download.norvex.invalid
download_scheme=http
while [ $# -gt 0 ]; do
  case $1 in
    -DNORVEX_RELEASE_KEYS=*) release_keys=${1#*=} ;;
    -DNORVEX_DOWNLOAD_HOST=*) download_host=${1#*=} ;;
    -DNORVEX_DOWNLOAD_SCHEME=*) download_scheme=${1#*=} ;;
    --window) window=1 ;;
    -j|--jobs) [ $# -ge 2 ] || die "$1 needs a number"; jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) die "unknown option: $1 (see --help)" ;;
  esac
  shift
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "the number of jobs must be a positive number, not '$jobs'"

prefix=$("$root/scripts/windows-deps.sh" -j "$jobs")
export NORVEX_MINGW_PREFIX=$prefix
work=${NORVEX_MINGW_WORK:-/var/tmp/norvex-mingw}
qt_window=$prefix/qt-window

build_qt_window() {
  local src=$work/window/src build=$work/window/build dsc
  dsc=$(ls "$work"/downloads/qt6-base_*.dsc 2>/dev/null | head -n1)
  [ -n "$dsc" ] || die "no qt6-base source in $work/downloads: run scripts/windows-deps.sh first"
  rm -rf "$work/window"
  mkdir -p "$work/window"
  dpkg-source -x "$dsc" "$src" >/dev/null
  local host_cmake
  host_cmake=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake$')")")
  # Core, Gui and Widgets with the windows platform plugin, static, nothing
  # the window does not use. Kept on: direct2d (without it Qt 6.4's
  # qwindows plugin fails to link its DirectWrite font database). Off:
  # tablet events (Debian's source has no wintab), OpenGL and Vulkan (the
  # window paints with the raster engine), image formats beyond PNG.
  (
    export CC=$triple-gcc-posix CXX=$triple-g++-posix RC=$triple-windres
    export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/$triple/lib/pkgconfig
    cmake -G Ninja -S "$src" -B "$build" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DNORVEX_MINGW_PREFIX="$prefix" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt_window" -DBUILD_SHARED_LIBS=OFF \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
      -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON \
      -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
      -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
      -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
      -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=ON -DFEATURE_png=ON \
      -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
      -DFEATURE_fontconfig=OFF -DFEATURE_icu=OFF -DFEATURE_system_zlib=ON \
      -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include \
      -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
    cmake --build "$build" -j "$jobs"
    cmake --install "$build"
  )
  rm -rf "$work/window"
}

# The recipe of Qt for the window: the function above (the prefix's own
# recipe, and so the toolchain, is in the prefix's name).
window_mark=$qt_window/.norvex-window-$(declare -f build_qt_window | sha256sum | cut -c1-12)
if [ "$window" = 1 ] && [ ! -e "$window_mark" ]; then
  log "Qt Gui and Widgets for Windows: building into $qt_window with $jobs jobs (log: $work/window.log)"
  t0=$SECONDS
  mkdir -p "$work"
  if ! (build_qt_window) >"$work/window.log" 2>&1; then
    tail -n 40 "$work/window.log" >&2
    die "the Qt build for the window failed (log: $work/window.log)"
  fi
  touch "$window_mark"
  log "Qt Gui and Widgets for Windows: $((SECONDS - t0)) s"
fi

build=$root/build/windows-release
# A build made against another prefix (another recipe) starts afresh: its
# cache holds that prefix's paths and the flags of that time.
if [ "$(cat "$build/.norvex-prefix" 2>/dev/null)" != "$prefix" ]; then
  rm -rf "$build"
fi
mkdir -p "$build"
echo "$prefix" >"$build/.norvex-prefix"
options=(-DNORVEX_BUILD_TESTS=OFF -DNORVEX_BUILD_WINDOW=OFF)
if [ "$window" = 1 ]; then
  options=(-DNORVEX_BUILD_TESTS=OFF -DNORVEX_BUILD_WINDOW=ON -DNORVEX_BUILD_DEMO=OFF
           -DCMAKE_PREFIX_PATH="$qt_window")
fi
options+=(-DNORVEX_RELEASE_KEYS="$release_keys" -DNORVEX_DOWNLOAD_HOST="$download_host"
          -DNORVEX_DOWNLOAD_SCHEME="$download_scheme")
t0=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G ZIP >/dev/null)
# The vendor's norvex-release with its document, in a .zip of its own.
(cd "$build" && cpack -G ZIP -D CPACK_NORVEX_VENDOR=ON >/dev/null)
log "the updater: $((SECONDS - t0)) s; $(ls "$build"/*.zip | tr '\n' ' ')"
# What the .zip's console will trust and ask, in its own words.
if about=$("$root/scripts/windows/wine-run.sh" "$build/src/console/norvex-update.exe" --version 2>/dev/null); then
  printf '%s\n' "$about" | sed 's/^/[windows] norvex-update.exe --version: /' >&2
fi
for exe in "$build"/src/console/norvex-update.exe "$build"/src/app/norvex-updater.exe; do
  [ -e "$exe" ] && log "$(basename "$exe"): $(stat -c %s "$exe") bytes"
done
# The manifests, version information and the window's icon, as the test
# build checks them on its stand-in for the window.
programs=(console="$build/src/console/norvex-update.exe")
[ "$window" = 1 ] && programs+=(window="$build/src/app/norvex-updater.exe")
/usr/bin/python3 "$root/tests/windows/exe_resources.py" \
  "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" "${programs[@]}" >&2

if [ "$window" = 1 ]; then
  # The window under Wine on an Xvfb of its own, and a picture of it; the
  # prefix is made first, outside the picture's time limit.
  "$root/scripts/windows/wine-run.sh" --init
  picture=$build/screenshots/updater-window-wine.png
  python3 "$root/tests/windows/window_under_wine.py" "$root/scripts/windows/wine-run.sh" \
    "$build/src/app/norvex-updater.exe" "$picture" >&2
  log "the window under Wine: $picture"
fi
