# Read after CMake's platform files, which make find_library take an import
# library (libz.dll.a) before a static one (libz.a) of the same name; the
# toolchain names this file as CMAKE_USER_MAKE_RULES_OVERRIDE. MinGW ships
# zlib as both, and a -lz that pkg-config hands to CMake would otherwise
# become libz.dll.a: the program would need zlib1.dll, which Wine has built
# in and Windows has not.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)
