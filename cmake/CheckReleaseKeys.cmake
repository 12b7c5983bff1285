# norvex_check_release_keys(<keys>): stops the configure step when a release
# key list cannot be trusted: a list that is not blank but names no key, or a
# key that is not the canonical encoding of an Ed25519 point of large order
# (with a small-order key a forged signature verifies). The program checks
# its keys again when it loads them.
#
# Also a script: cmake -DKEYS=<keys> -P CheckReleaseKeys.cmake
function(norvex_check_release_keys keys)
  find_program(NORVEX_PYTHON3 python3)
  if(NOT NORVEX_PYTHON3)
    message(WARNING "python3 not found: the release keys are checked only when the program loads them")
    return()
  endif()
  execute_process(COMMAND ${NORVEX_PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_release_keys.py "${keys}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "NORVEX_RELEASE_KEYS cannot be used:\n${output}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  norvex_check_release_keys("${KEYS}")
endif()
