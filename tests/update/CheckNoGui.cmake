# cmake -DBINARY=<program> -P CheckNoGui.cmake
# Fails when the program needs Qt Gui or Qt Widgets at run time.
execute_process(COMMAND readelf -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BINARY}")
endif()
if(dynamic MATCHES "libQt6(Gui|Widgets)")
  message(FATAL_ERROR "${BINARY} links ${CMAKE_MATCH_0}:\n${dynamic}")
endif()
if(NOT dynamic MATCHES "libQt6Core")
  message(FATAL_ERROR "${BINARY} does not link Qt Core: is this the right file?")
endif()
message(STATUS "${BINARY}: Qt Core only")
