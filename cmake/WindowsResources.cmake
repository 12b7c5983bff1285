# norvex_windows_resources(<target> <file.rc>): links the resources that
# <file.rc> describes (a manifest, version information, an icon) into the
# program <target>, in a Windows build; elsewhere it does nothing.
#
# windres compiles the file (CMake enables the RC language by itself for
# MinGW; cmake/mingw-w64.cmake names the compiler) in an object library of
# its own, so that the program's C++ warning flags never reach windres. The
# project's version reaches the file as NORVEX_VERSION_COMMAS (1,0,0,0, for
# FILEVERSION) and NORVEX_VERSION_DOTS (1.0.0.0, to be turned into a string).
# windres reports no dependencies, so the files beside <file.rc> with its
# name (.manifest, .ico) and src/VersionInfo.rc2 are named here: a change
# to one of them compiles the resources again.
function(norvex_windows_resources target rc)
  if(NOT WIN32)
    return()
  endif()
  get_filename_component(rc "${rc}" ABSOLUTE)
  get_filename_component(dir "${rc}" DIRECTORY)
  get_filename_component(name "${rc}" NAME_WE)
  set(inputs "${PROJECT_SOURCE_DIR}/src/VersionInfo.rc2")
  foreach(ext manifest ico)
    if(EXISTS "${dir}/${name}.${ext}")
      list(APPEND inputs "${dir}/${name}.${ext}")
    endif()
  endforeach()
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${inputs}")

  set(version "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND version 0)
    else()
      list(APPEND version ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN version "," commas)
  list(JOIN version "." dots)

  add_library(${target}_resources OBJECT "${rc}")
  set_target_properties(${target}_resources PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_compile_definitions(${target}_resources PRIVATE
    NORVEX_VERSION_COMMAS=${commas} NORVEX_VERSION_DOTS=${dots})
  target_link_libraries(${target} PRIVATE ${target}_resources)
endfunction()
