# norvex-update-testkeys.exe driven under Wine through whole updates against
# nginx on the Linux side by console_under_wine.py: Windows names, a signed
# release, a tampered one, a resume, a kill, TLS with CAFile, a file in use
# and the console replacing its own running program, each checked to the
# byte.
norvex_add_testkeys_console()

add_test(NAME windows.ConsoleUnderWine
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/console_under_wine.py
                 ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run.sh
                 $<TARGET_FILE:norvex-update-testkeys> $<TARGET_FILE:norvex-release>
                 ${PROJECT_SOURCE_DIR}/tests/fixtures/release-keys/test-key-1.pem
                 $<TARGET_FILE:hold-file>)
set_tests_properties(windows.ConsoleUnderWine PROPERTIES TIMEOUT 600)

add_test(NAME windows.PackageZip
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_zip.sh ${CMAKE_BINARY_DIR})
set_tests_properties(windows.PackageZip PROPERTIES TIMEOUT 300)

# The shipped programs import nothing but Windows' own DLLs (Wine would hide
# a missing one: it has zlib1.dll and others built in).
add_test(NAME windows.ImportsOnlySystemDlls
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows/verify/check-imports.sh ${CMAKE_OBJDUMP}
                 $<TARGET_FILE:norvex-update> $<TARGET_FILE:norvex-release>)

# A file the product holds open while the update wants to replace it.
add_executable(hold-file hold_file.cpp)
target_link_options(hold-file PRIVATE -municode)
