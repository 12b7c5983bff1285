#!/bin/sh
# pkg-config for the Windows build (cmake/mingw-w64.cmake names it): it sees
# only the prefix's and MinGW's own .pc files, and answers with the static
# flags, Libs.private included, since every library in the prefix is static.
set -eu
: "${NORVEX_MINGW_PREFIX:?NORVEX_MINGW_PREFIX is not set (cmake/mingw-w64.cmake sets it)}"
PKG_CONFIG_LIBDIR="$NORVEX_MINGW_PREFIX/lib/pkgconfig:$NORVEX_MINGW_PREFIX/share/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig"
export PKG_CONFIG_LIBDIR
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
exec pkg-config --static "$@"
