#!/usr/bin/env bash
# Cross-builds the libraries the updater links, for 64-bit Windows, from
# Debian's own source packages and with Debian's MinGW-w64 compilers: OpenSSL,
# libcurl, ISA-L, libzip (over MinGW's zlib), libzstd, GoogleTest and, last,
# Qt Core.
# Everything is static, so a program linked against them runs under Wine, or
# on Windows, with no DLL beside it. This file is the only place that knows
# how they are built; cmake/mingw-w64.cmake is the toolchain for whoever
# builds against them.
#
#   prefix=$(scripts/windows-deps.sh)          # the prefix is all it prints on stdout
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DNORVEX_MINGW_PREFIX="$prefix"
#
# Options:
#   --without-qt   everything but Qt, so the rest can be tried before Qt's
#                  long build; a later run without it adds Qt
#   --verify       at the end, build a small program against the prefix with
#                  the toolchain and run it under Wine (scripts/windows/verify)
#   --fetch-only   install the Debian packages, fetch and unpack the sources,
#                  build nothing
#   -j N, --jobs N parallel jobs (default: one per core)
#
# The prefix is ${NORVEX_MINGW_PREFIX:-/opt/norvex-mingw/<recipe>}, where
# <recipe> is a short hash of this file, the toolchain file, the pkg-config
# wrapper and the static-first rule: a changed recipe builds a new prefix, an unchanged
# one is built once per machine. A prefix that holds its completion mark is
# handed back at once. The sources, the build trees and the logs live in
# ${NORVEX_MINGW_WORK:-/var/tmp/norvex-mingw}; a run that failed goes on at
# the step that failed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
triple=x86_64-w64-mingw32

log() { printf '[windows-deps %s] %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }
die() { log "error: $*"; exit 1; }

with_qt=1
verify=0
fetch_only=0
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    --without-qt) with_qt=0 ;;
    --verify) verify=1 ;;
    --fetch-only) fetch_only=1 ;;
    -j|--jobs) [ $# -ge 2 ] || die "$1 needs a number"; jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    --jobs=*) jobs=${1#--jobs=} ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) die "unknown option: $1 (see --help)" ;;
  esac
  shift
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "the number of jobs must be a positive number, not '$jobs'"

# The recipe: the files that decide what is built (this file, the toolchain,
# the pkg-config wrapper and the static-first rule), each file's SHA-256 and
# path on a line, in this order. Wine's wrapper and the verify program only
# run what is built and stay out of it. cmake/mingw-w64.cmake computes the
# same hash to find the default prefix: keep both lists in step.
recipe_files=(
  scripts/windows-deps.sh
  cmake/mingw-w64.cmake
  scripts/windows/pkg-config.sh
  scripts/windows/prefer-static.cmake
)
recipe_hash() {
  (
    cd "$root"
    for f in "${recipe_files[@]}"; do
      printf '%s %s\n' "$(sha256sum <"$f" | cut -c1-64)" "$f"
    done | sha256sum | cut -c1-12
  )
}
recipe=$(recipe_hash)

prefix=${NORVEX_MINGW_PREFIX:-/opt/norvex-mingw/$recipe}
case $prefix in /*) ;; *) die "NORVEX_MINGW_PREFIX must be an absolute path" ;; esac
case "$prefix/" in
  "$root"/*) die "the prefix must lie outside the work tree ($root)" ;;
esac
work=${NORVEX_MINGW_WORK:-/var/tmp/norvex-mingw}
downloads=$work/downloads     # Debian's source packages, kept across recipes
srcroot=$work/$recipe/src     # unpacked, one folder per source package
builds=$work/$recipe/build
logs=$work/$recipe/logs
state=$prefix/.norvex-mingw   # step marks, completion marks, what was built from what
done_mark=$state/complete
if [ "$with_qt" = 0 ]; then
  done_mark=$state/complete-without-qt
fi

# A complete prefix is the common case: answer before touching apt.
prefix_complete() {
  [ -e "$state/complete" ] || [ -e "$done_mark" ]
}

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi

mkdir -p "$work"
# One run at a time on a machine: two would share apt, the downloads and the prefix.
exec 9>"$work/lock"
if ! flock -n 9; then
  log "another run holds $work/lock; waiting for it"
  flock 9
fi

# ---------------------------------------------------------------- packages

packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-tools libz-mingw-w64-dev
  wine wine64
  dpkg-dev yasm nasm autoconf automake libtool make perl patch xz-utils
  cmake ninja-build pkg-config
  # Qt for Windows is built with the host's Qt tools (moc, rcc, ...): the
  # host Qt must be the same version as the qt6-base source.
  qt6-base-dev qt6-base-dev-tools
)

# The deb-src twin of Debian's own list (the same mirrors and suites), in a
# file of our own.
src_list=/etc/apt/sources.list.d/norvex-mingw-deb-src.sources

wanted_src_list() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -r "$f" ]; then
    echo "# Written by scripts/windows-deps.sh: Debian's source packages, for the Windows cross-build."
    sed -E 's/^Types:.*/Types: deb-src/' "$f"
  elif [ -r /etc/apt/sources.list ]; then
    echo "# Written by scripts/windows-deps.sh: Debian's source packages, for the Windows cross-build."
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | while read -r _ uri suite components; do
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' "$uri" "$suite" "$components"
    done
  fi
}

ensure_packages() {
  local missing=() p need_update=0
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done

  local have_src=0 wanted
  if grep -rqsE '^(Types:.*deb-src|deb-src[[:space:]])' /etc/apt/sources.list /etc/apt/sources.list.d/ \
      --exclude="$(basename "$src_list")"; then
    have_src=1
  fi
  if [ "$have_src" = 0 ]; then
    wanted=$(wanted_src_list)
    [ -n "$wanted" ] || die "found no Debian sources list to derive the deb-src entries from"
    if [ ! -e "$src_list" ] || [ "$(cat "$src_list")" != "$wanted" ]; then
      log "writing $src_list"
      printf '%s\n' "$wanted" | "${SUDO[@]}" tee "$src_list" >/dev/null
      need_update=1
    fi
  fi
  # Without a source index yet (first run, or lists cleaned) apt knows no source.
  if [ -z "$(apt-cache showsrc openssl 2>/dev/null | sed -n '/^Package:/p')" ]; then
    need_update=1
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    need_update=1
  fi

  export DEBIAN_FRONTEND=noninteractive
  if [ "$need_update" = 1 ]; then
    log "apt-get update"
    "${SUDO[@]}" apt-get update -qq >/dev/null
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# ---------------------------------------------------------------- sources

# Debian's source package names (ISA-L's is libisal).
sources=(openssl curl libisal libzip libzstd googletest qt6-base)

# Unpacks a source package without its .dsc: the upstream tarball(s), the
# debian/ tarball over them, then Debian's patches in the order of their series.
unpack_by_hand() { # dest file...
  local dest=$1; shift
  local f orig="" debian="" comps=()
  for f in "$@"; do
    case $f in
      *.asc) ;;
      *.orig.tar.*) orig=$f ;;
      *.orig-*.tar.*) comps+=("$f") ;;
      *.debian.tar.*) debian=$f ;;
    esac
  done
  [ -n "$orig" ] && [ -n "$debian" ] || { echo "no orig and debian tarballs among: $*"; return 1; }
  mkdir -p "$dest"
  tar -xf "$downloads/$orig" -C "$dest" --strip-components=1
  for f in "${comps[@]}"; do
    local c=${f#*.orig-}
    c=${c%%.tar.*}
    mkdir -p "$dest/$c"
    tar -xf "$downloads/$f" -C "$dest/$c" --strip-components=1
  done
  tar -xf "$downloads/$debian" -C "$dest"
  if [ -f "$dest/debian/patches/series" ]; then
    local line p opts
    while read -r line; do
      line=${line%%#*}
      [ -n "${line// /}" ] || continue
      read -r p opts <<<"$line"
      echo "applying $p"
      (cd "$dest" && patch ${opts:--p1} --forward --batch --no-backup-if-mismatch <"debian/patches/$p")
    done <"$dest/debian/patches/series"
  fi
}

# Fetches one source package with apt (which checks every file against the
# signed index) and unpacks it into $srcroot/<name>. The candidate version
# (the security suite's when it has one) comes first; without a .dsc for it,
# its tarballs are unpacked by hand; failing that, bookworm's own version.
fetch_one() { # name
  local name=$1 dest=$srcroot/$1 wanted uris files dsc version
  if [ -e "$dest/.norvex-unpacked" ]; then
    echo "already unpacked: $(cat "$dest/.norvex-unpacked")"
    return 0
  fi
  for wanted in "$name" "$name/bookworm"; do
    echo "== $wanted"
    # From an empty folder: apt lists only the files the current one lacks.
    mkdir -p "$work/empty"
    uris=$(cd "$work/empty" && apt-get source --print-uris -qq "$wanted" 2>&1) || { echo "$uris"; continue; }
    files=$(awk '/^'"'"'/ {print $2}' <<<"$uris")
    [ -n "$files" ] || { echo "apt lists no files for $wanted"; continue; }
    echo "$files"
    (cd "$downloads" && apt-get source --download-only -qq "$wanted") || continue
    dsc=$(grep '\.dsc$' <<<"$files" | head -n1 || true)
    rm -rf "$dest.tmp"
    if [ -n "$dsc" ]; then
      dpkg-source -x "$downloads/$dsc" "$dest.tmp" || { rm -rf "$dest.tmp"; continue; }
      version=$(sed -n 's/^Version: //p' "$downloads/$dsc")
    else
      echo "no .dsc for $wanted: unpacking its tarballs by hand"
      # shellcheck disable=SC2086
      unpack_by_hand "$dest.tmp" $files || { rm -rf "$dest.tmp"; continue; }
      version=$(grep '\.debian\.tar\.' <<<"$files" | sed -E 's/^[^_]+_(.*)\.debian\.tar\..*/\1/')
    fi
    echo "$name $version" >"$dest.tmp/.norvex-unpacked"
    rm -rf "$dest"
    mv "$dest.tmp" "$dest"
    echo "unpacked $name $version"
    return 0
  done
  return 1
}

fetch_sources() {
  mkdir -p "$downloads" "$srcroot" "$logs"
  local name t0 failed=()
  for name in "${sources[@]}"; do
    t0=$SECONDS
    set +e
    (set -e; fetch_one "$name") >"$logs/fetch-$name.log" 2>&1
    local rc=$?
    set -e
    if [ $rc -eq 0 ]; then
      log "source $(cat "$srcroot/$name/.norvex-unpacked"): $((SECONDS - t0)) s"
    else
      failed+=("$name")
      log "source $name: FAILED (see $logs/fetch-$name.log):"
      tail -n 15 "$logs/fetch-$name.log" >&2
    fi
  done
  failed_sources=("${failed[@]}")
}

# ---------------------------------------------------------------- builds

# The tools by their full names: Debian's plain x86_64-w64-mingw32-gcc uses
# the win32 thread model, whose libstdc++ has no std::thread or std::mutex.
cross_env() {
  export CC=$triple-gcc-posix CXX=$triple-g++-posix
  export AR=$triple-ar RANLIB=$triple-ranlib STRIP=$triple-strip
  export RC=$triple-windres WINDRES=$triple-windres
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/$triple/lib/pkgconfig
  unset PKG_CONFIG_PATH
}

mingw_zlib=/usr/$triple/lib/libz.a

cmake_cross() { # source build -Dargs...
  local src=$1 build=$2; shift 2
  rm -rf "$build"
  cmake -G Ninja -S "$src" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DNORVEX_MINGW_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

# A fresh copy of the source for the tools that build inside their source tree.
fresh_copy() { # name
  rm -rf "${builds:?}/$1"
  mkdir -p "$builds"
  cp -a "$srcroot/$1" "$builds/$1"
  cd "$builds/$1"
}

build_openssl() {
  fresh_copy openssl
  # Configure puts the cross prefix in front of each tool's name, so CC is
  # given without it; AR and the rest must not be set.
  env -u AR -u RANLIB -u RC -u WINDRES -u STRIP CC=gcc-posix CXX=g++-posix \
    ./Configure mingw64 --cross-compile-prefix="$triple-" no-shared no-tests \
    --prefix="$prefix" --libdir=lib
  grep -E '^(CC|CROSS_COMPILE)=' Makefile
  # The folders compiled in, where libssl reads openssl.cnf and engines and
  # providers may be loaded from, are Windows paths only administrators may
  # write (upstream's defaults for Windows). Configure would take them after
  # the build prefix, which on a customer's machine means C:\opt\..., a
  # folder anybody may create. Only the compile sees these; the installation
  # below puts the files into the prefix as usual.
  make -j"$jobs" \
    OPENSSLDIR="C:/Program Files/Common Files/SSL" \
    ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3" \
    MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules"
  make install_sw
  local lib
  for lib in "$prefix/lib/libcrypto.a" "$prefix/lib/libssl.a"; do
    if strings "$lib" | grep -E "$prefix/(ssl|lib/engines|lib/ossl-modules)"; then
      echo "$lib has a folder of the build prefix compiled in"
      return 1
    fi
  done
  strings "$prefix/lib/libcrypto.a" | grep -E '^(OPENSSLDIR|ENGINESDIR|MODULESDIR):'
}

build_curl() {
  cmake_cross "$srcroot/curl" "$builds/curl" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DOPENSSL_ROOT_DIR="$prefix" \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY="$mingw_zlib" -DZLIB_INCLUDE_DIR="/usr/$triple/include" \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_LIBRTMP=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_DICT=ON \
    -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_POP3=ON \
    -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_GOPHER=ON \
    -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_SMB=ON \
    -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  # curl.h declares its functions dllimport unless CURL_STATICLIB is defined.
  # The CMake package (CURL::libcurl) says so; the libcurl.pc this build
  # writes does not.
  local pc=$prefix/lib/pkgconfig/libcurl.pc
  if ! grep -q -- '-DCURL_STATICLIB' "$pc"; then
    sed -i -E 's/^(Cflags:.*)$/\1 -DCURL_STATICLIB/' "$pc"
  fi
  grep -E '^(Cflags|Libs)' "$pc"
  grep -n 'CURL_STATICLIB' "$prefix"/lib/cmake/CURL/*.cmake
}

build_isal() {
  fresh_copy libisal
  autoreconf -fi
  ./configure --host="$triple" --prefix="$prefix" --disable-shared --enable-static
  make -j"$jobs"
  make install
}

build_libzip() {
  cmake_cross "$srcroot/libzip" "$builds/libzip" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY="$mingw_zlib" -DZLIB_INCLUDE_DIR="/usr/$triple/include"
  # zip.h declares its functions dllimport unless ZIP_STATIC is defined, and
  # this libzip.pc does not say so: a user of the static library would link
  # against __imp_ names that do not exist.
  local pc=$prefix/lib/pkgconfig/libzip.pc
  if ! grep -q -- '-DZIP_STATIC' "$pc"; then
    sed -i -E 's/^(Cflags:.*)$/\1 -DZIP_STATIC/' "$pc"
  fi
  grep -E '^(Cflags|Libs)' "$pc"
}

# The library alone, static, from its CMake build (the programs and the
# shared library are not needed).
build_zstd() {
  cmake_cross "$srcroot/libzstd/build/cmake" "$builds/libzstd" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_LEGACY_SUPPORT=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF
  grep -E '^(Cflags|Libs)' "$prefix/lib/pkgconfig/libzstd.pc"
}

build_googletest() {
  cmake_cross "$srcroot/googletest" "$builds/googletest" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_qt() {
  local src=$srcroot/qt6-base
  local host_version src_version
  host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
  src_version=$(cut -d' ' -f2 "$src/.norvex-unpacked")
  if [ "${host_version%%[+-]*}" != "${src_version%%[+-]*}" ]; then
    echo "the host's Qt ($host_version) and the qt6-base source ($src_version) differ"
    return 1
  fi
  local host_cmake
  host_cmake=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake$')")")
  echo "host Qt $host_version, its CMake packages in $host_cmake"
  # Core (with QTest) only: no Gui, Widgets, Network, Sql, ... . PCRE2 and
  # double-conversion are Qt's bundled copies; zlib is MinGW's. Qt would
  # take the prefix's static zstd for a shared one (and needs none).
  cmake_cross "$src" "$builds/qt6-base" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF \
    -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_testlib=ON \
    -DFEATURE_icu=OFF -DFEATURE_system_zlib=ON \
    -DZLIB_LIBRARY="$mingw_zlib" -DZLIB_INCLUDE_DIR="/usr/$triple/include" \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_zstd=OFF
}

# Runs one step, its output in its log, once: a mark in the prefix says it is done.
step_times=()
run_step() { # name function
  local name=$1 fn=$2 t0=$SECONDS rc
  if [ -e "$state/steps/$name" ]; then
    log "$name: built before"
    return 0
  fi
  [ -e "$srcroot/$3/.norvex-unpacked" ] || die "$name: its source $3 is missing (see $logs/fetch-$3.log)"
  log "$name: building with $jobs jobs (log: $logs/$name.log)"
  set +e
  (set -e; cross_env; "$fn") >"$logs/$name.log" 2>&1
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    log "$name: FAILED after $((SECONDS - t0)) s; the end of $logs/$name.log:"
    tail -n 40 "$logs/$name.log" >&2
    exit 1
  fi
  local took=$((SECONDS - t0))
  step_times+=("$name $took s")
  log "$name: $took s"
  echo "$name $took s $(date -u +%FT%TZ)" >>"$state/times"
  cat "$srcroot/$3/.norvex-unpacked" >>"$state/sources"
  touch "$state/steps/$name"
  if [ "${NORVEX_MINGW_KEEP_BUILDS:-0}" != 1 ]; then
    rm -rf "${builds:?}/$3"
  fi
}

# ---------------------------------------------------------------- verification

verify_prefix() {
  local b=$work/$recipe/verify
  local qt=OFF
  if [ -e "$state/complete" ]; then
    qt=ON
  fi
  log "verify: building scripts/windows/verify (Qt: $qt) in $b"
  rm -rf "$b"
  (
    cross_env
    cmake -G Ninja -S "$root/scripts/windows/verify" -B "$b" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DNORVEX_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DVERIFY_QT=$qt
    cmake --build "$b" -j "$jobs"
  ) >"$logs/verify-build.log" 2>&1 || {
    log "verify: the build FAILED; the end of $logs/verify-build.log:"
    tail -n 40 "$logs/verify-build.log" >&2
    exit 1
  }
  log "verify: running the tests under Wine (ctest, with the toolchain's emulator)"
  ctest --test-dir "$b" --output-on-failure -V >&2 || die "verify: a test failed"
  log "verify: passed"
}

# ---------------------------------------------------------------- main

if [ "$fetch_only" = 0 ] && prefix_complete; then
  if [ "$verify" = 1 ]; then
    ensure_packages
    mkdir -p "$logs"
    verify_prefix
  fi
  echo "$prefix"
  exit 0
fi

t_all=$SECONDS
log "recipe $recipe, prefix $prefix, work in $work/$recipe"
# Scratch of other recipes is of no more use (their prefixes are kept).
find "$work" -mindepth 1 -maxdepth 1 -type d -regextype posix-extended -regex '.*/[0-9a-f]{12}' \
  ! -name "$recipe" -exec rm -rf {} +
t0=$SECONDS
ensure_packages
log "packages: $((SECONDS - t0)) s"

t0=$SECONDS
failed_sources=()
fetch_sources
log "sources: $((SECONDS - t0)) s"
if [ "$fetch_only" = 1 ]; then
  [ ${#failed_sources[@]} -eq 0 ] || die "sources that failed: ${failed_sources[*]}"
  exit 0
fi

mkdir -p "$prefix" "$state/steps" "$logs" 2>/dev/null ||
  die "cannot create $prefix (set NORVEX_MINGW_PREFIX to a folder you may write)"

run_step openssl build_openssl openssl
run_step curl build_curl curl
run_step isa-l build_isal libisal
run_step libzip build_libzip libzip
run_step zstd build_zstd libzstd
run_step googletest build_googletest googletest
touch "$state/complete-without-qt"
if [ "$with_qt" = 1 ]; then
  run_step qt6-base build_qt qt6-base
  touch "$state/complete"
fi
# The unpacked sources (Qt's alone is half a gigabyte) are unpacked again if
# ever needed; the logs stay.
rm -rf "${srcroot:?}" "${builds:?}"

log "times of this run: ${step_times[*]:-nothing built}; total $((SECONDS - t_all)) s"
if [ "$verify" = 1 ]; then
  verify_prefix
fi
echo "$prefix"
