# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_NORVEX_VENDOR)
  # The vendor's package (the vendor-package target): the release tool in
  # bin/ and its document in doc/, under a folder named after the package.
  set(CPACK_PACKAGE_NAME "norvex-release")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "The vendor's tool for signing and checking Norvex updater releases")
  set(CPACK_PACKAGE_FILE_NAME "norvex-release-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 norvex_build_dir)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 norvex_project)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${norvex_build_dir};${norvex_project};vendor;/")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION ON)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_NORVEX_DEB_PREFIX}")
  # Everything a plain install holds, and the polkit action, which goes to
  # /usr/share/polkit-1/actions/ (an absolute place, staged inside the .deb).
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 norvex_build_dir)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 norvex_project)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${norvex_build_dir};${norvex_project};ALL;/"
      "${norvex_build_dir};${norvex_project};polkit-policy;/")
else()
  # An archive is unpacked into an installation folder: Update/ at its top,
  # with no folder named after the package above it.
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # An archive is made without DESTDIR: a file with an absolute destination
  # would be written into this machine's own folders rather than the archive.
  set(CPACK_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION ON)
endif()
