# Read by ctest once it has discovered the Windows suites' tests
# (CMakeLists.txt here adds it): what runs differently under Wine. Patterns
# match GoogleTest's names, without the "  # GetParam() = ..." that ctest's
# names of parameterized tests carry. README.md here gives each reason.

# Every file created costs a round trip to wineserver: the archive of a
# hundred thousand entries takes about two minutes alone, more beside another,
# the thousand nested folders half a minute. Each runs alone, with more time:
# a test that ends beside one of them may be kept waiting until it ends (the
# explorer.exe that Wine starts on demand holds on to the output of the test
# that started it, and stays while any Windows program runs).
set(_norvex_slow_under_wine
  "^Archives/HostileArchiveTest\\.IsRefusedOrExtractedWithinItsFolder/(HundredThousandEmptyEntries|FoldersAThousandLevelsDeep)$")

# Left out of the run (ctest shows them as "Not Run (Disabled)").
set(_norvex_left_out
  # What only POSIX has, checked in files the Linux run shares: a read-only
  # folder, the group's and others' permission bits, UTF-8 as the system code
  # page, a private key's mode 0600.
  "^IniFileTest\\.FailedWriteNamesThePathAndLeavesTheFileWhole$"
  "^IniFileTest\\.WriteKeepsThePermissionsOfTheFile$"
  "^Cases/IniReadTest\\.ReadsLikeTheProfileFunctions/VerInfo/ProductName$"
  "^ReleaseToolTest\\.KeygenWritesAPrivateKeyOnceAndPrintsThePublicKey$"
  # Releases made, or checked, by Python (zipfile, the cryptography package):
  # a Linux program, which a Windows test cannot start with paths it can use.
  "^ReleaseToolTest\\.(SignThenVerifyRoundTrips|ASignedReleaseVerifiesWithAnIndependentImplementation|CheckFindsTheTrapOfASurprisingOrder|SignKeepsTheManifestsLineEnds|SignTakesTheSerialFromTheClock|APrivateKeyGivenAsThePublicOneIsNeverPrinted|VerifyNamesLineEnds|TheCommandLineJudgesSignsOptions|CheckGivesNoticeOfAReleaseAboutToExpire|RecordingWithoutDownloadingIsFine|ANewManifestIsJudgedForTheVersionSignedBeforeIt)"
  "^Releases/BrokenReleaseTest\\."
  "^Releases/ReleaseDefectTest\\.CheckFindsIt/(AbsoluteName|ClimbingName|RepeatedName|Encrypted|UnsupportedMethod|EntryInTheWorkFolder|NoVersion)$"
)

foreach(_norvex_suite IN ITEMS platform_tests version_tests update_tests transfer_tests release_tests)
  foreach(_norvex_test IN LISTS ${_norvex_suite}_TESTS)
    string(REGEX REPLACE "  # GetParam\\(\\) = .*$" "" _norvex_name "${_norvex_test}")
    foreach(_norvex_pattern IN LISTS _norvex_slow_under_wine)
      if(_norvex_name MATCHES "${_norvex_pattern}")
        set_tests_properties("${_norvex_test}" PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
      endif()
    endforeach()
    foreach(_norvex_pattern IN LISTS _norvex_left_out)
      if(_norvex_name MATCHES "${_norvex_pattern}")
        set_tests_properties("${_norvex_test}" PROPERTIES DISABLED TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()
