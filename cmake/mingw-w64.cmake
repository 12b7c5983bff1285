# Toolchain for 64-bit Windows with Debian's MinGW-w64 compilers, against the
# static libraries scripts/windows-deps.sh builds; the programs run here under
# Wine through scripts/windows/wine-run.sh (ctest and gtest_discover_tests use
# it as the emulator).
#
#   prefix=$(scripts/windows-deps.sh)
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DNORVEX_MINGW_PREFIX="$prefix"
#
# NORVEX_MINGW_PREFIX may also come from the environment; without it this file
# takes the prefix scripts/windows-deps.sh builds for the recipe in this tree.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NORVEX_MINGW_TRIPLE x86_64-w64-mingw32)
get_filename_component(_norvex_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The -posix compilers: Debian's plain names use the win32 thread model, whose
# libstdc++ has no std::thread, std::mutex or std::condition_variable.
set(CMAKE_C_COMPILER ${NORVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NORVEX_MINGW_TRIPLE}-windres)

if(NOT NORVEX_MINGW_PREFIX AND DEFINED ENV{NORVEX_MINGW_PREFIX})
  set(NORVEX_MINGW_PREFIX "$ENV{NORVEX_MINGW_PREFIX}")
endif()
if(NOT NORVEX_MINGW_PREFIX)
  # The same recipe hash as scripts/windows-deps.sh: each file's SHA-256 and
  # path on a line, the files that decide what is built, in this order.
  set(_norvex_lines "")
  foreach(_f scripts/windows-deps.sh cmake/mingw-w64.cmake
                 scripts/windows/pkg-config.sh scripts/windows/prefer-static.cmake)
    file(SHA256 "${_norvex_root}/${_f}" _h)
    string(APPEND _norvex_lines "${_h} ${_f}\n")
  endforeach()
  string(SHA256 _h "${_norvex_lines}")
  string(SUBSTRING "${_h}" 0 12 _h)
  set(NORVEX_MINGW_PREFIX "/opt/norvex-mingw/${_h}")
endif()
# The environment carries it into try_compile's reading of this file and to
# the pkg-config wrapper.
set(ENV{NORVEX_MINGW_PREFIX} "${NORVEX_MINGW_PREFIX}")

set(CMAKE_FIND_ROOT_PATH "${NORVEX_MINGW_PREFIX}" "/usr/${NORVEX_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program links statically, the C and C++ runtimes and winpthread
# included: it runs under Wine (and on a customer's machine) with no DLL
# beside it and no WINEPATH.
# No interprocedural register allocation: GCC lets a caller rely on which
# registers its callee leaves alone, also for an inline function that is
# emitted in many objects (a COMDAT), while the linker keeps only one of the
# copies, possibly one that uses other registers. Under Wine this crashed
# QtCore's QRandomGenerator, which called the test's copy of a std::mt19937
# function. Everything built with this file (Qt and the other libraries of
# the prefix too) is built without it.
set(CMAKE_C_FLAGS_INIT "-fno-ipa-ra")
set(CMAKE_CXX_FLAGS_INIT "-fno-ipa-ra")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Static libraries before import libraries wherever find_library looks: this
# has to come after the platform files, hence a rules override.
if(NOT CMAKE_USER_MAKE_RULES_OVERRIDE)
  set(CMAKE_USER_MAKE_RULES_OVERRIDE "${_norvex_root}/scripts/windows/prefer-static.cmake")
endif()
# The same for the packages found as files: MinGW's zlib comes as libz.a and
# libz.dll.a. FindOpenSSL adds ws2_32 and crypt32 only when told the
# libraries are static.
set(OPENSSL_USE_STATIC_LIBS TRUE)
if(EXISTS "/usr/${NORVEX_MINGW_TRIPLE}/lib/libz.a")
  set(ZLIB_LIBRARY "/usr/${NORVEX_MINGW_TRIPLE}/lib/libz.a" CACHE FILEPATH "zlib for Windows (static)")
  set(ZLIB_INCLUDE_DIR "/usr/${NORVEX_MINGW_TRIPLE}/include" CACHE PATH "zlib's headers for Windows")
endif()

# pkg-config that sees only the Windows .pc files and answers with the static
# flags (Libs.private too), since every library in the prefix is static.
set(PKG_CONFIG_EXECUTABLE "${_norvex_root}/scripts/windows/pkg-config.sh" CACHE FILEPATH
    "pkg-config for the Windows libraries")

# Qt for Windows runs the host's Qt tools (moc, rcc, uic): Debian's, the same
# version as the Qt built into the prefix.
if(NOT DEFINED QT_HOST_PATH)
  set(QT_HOST_PATH "/usr")
endif()
if(NOT DEFINED QT_HOST_PATH_CMAKE_DIR)
  file(GLOB _norvex_host_qt LIST_DIRECTORIES true "/usr/lib/*/cmake/Qt6HostInfo")
  if(_norvex_host_qt)
    list(GET _norvex_host_qt 0 _norvex_host_qt)
    get_filename_component(QT_HOST_PATH_CMAKE_DIR "${_norvex_host_qt}" DIRECTORY)
  endif()
endif()

# --spool: ctest reads a test's output once it has ended (see wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR "${_norvex_root}/scripts/windows/wine-run.sh;--spool")
