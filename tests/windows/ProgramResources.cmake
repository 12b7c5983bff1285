# The programs' manifests, version information and icon, read back from the
# linked .exe files by exe_resources.py. This build has no window, so
# window-resources.exe links the window's .rc in its place; a build with the
# window checks the real norvex-updater.exe as well.
add_executable(window-resources window_resources.cpp)
norvex_set_warnings(window-resources)
norvex_windows_resources(window-resources ${PROJECT_SOURCE_DIR}/src/app/norvex-updater.rc)

set(norvex_resource_programs window=$<TARGET_FILE:window-resources>
                             console=$<TARGET_FILE:norvex-update>)
if(TARGET norvex-updater)
  list(APPEND norvex_resource_programs window=$<TARGET_FILE:norvex-updater>)
endif()
# --loader: the stand-in also runs under Wine and reports what Wine's loader
# read from the window's manifest.
add_test(NAME windows.ExecutableResources
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/exe_resources.py
                 --loader ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run.sh
                          $<TARGET_FILE:window-resources>
                 ${PROJECT_VERSION} ${norvex_resource_programs})
set_tests_properties(windows.ExecutableResources PROPERTIES TIMEOUT 120)
