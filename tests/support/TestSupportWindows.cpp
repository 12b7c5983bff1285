// The parts of the test helpers that are the system's own: Windows.
#include "support/TestSupport.h"

#include <windows.h>
#include <psapi.h>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>

namespace norvex::test {

// Windows has no user below the one running the tests that a test could
// become; the body runs as that user, and the tests that need a lesser one
// are left out of the Windows run (tests/windows/README.md).
bool runUnprivileged(const std::function<bool()>& body) {
    return body();
}

int openDescriptorCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return static_cast<int>(count);
}

namespace {

long workingSetKiB(bool peak) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return static_cast<long>((peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize) / 1024);
}

}  // namespace

PeakMemory::PeakMemory() : baselineKiB_(workingSetKiB(false)) {}

long PeakMemory::aboveBaselineMiB() const {
    return (workingSetKiB(true) - baselineKiB_) / 1024;
}

namespace {

// Ends the calling test as skipped, with reason. GoogleTest takes an
// AssertionException out of a test's body as a result already reported.
[[noreturn]] void skipTest(const std::string& reason) {
    [&reason] { GTEST_SKIP() << reason; }();
    throw ::testing::AssertionException(
        ::testing::TestPartResult(::testing::TestPartResult::kSkip, __FILE__, __LINE__, reason.c_str()));
}

}  // namespace

bool makeLink(const QString& target, const QString& link) {
    const QString native = QDir::toNativeSeparators(target);
    const std::wstring linkName = QDir::toNativeSeparators(link).toStdWString();
    const DWORD flags = (QFileInfo(target).isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW(linkName.c_str(), native.toStdWString().c_str(), flags)) {
        if (GetLastError() == ERROR_PRIVILEGE_NOT_HELD) {
            skipTest("needs a symbolic link, which this user may not make "
                     "(Windows allows it in developer mode or to an administrator)");
        }
        return false;
    }
    // Wine's CreateSymbolicLinkW reports success and makes nothing.
    const DWORD attributes = GetFileAttributesW(linkName.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        skipTest("needs a symbolic link, and this system made none "
                 "(Wine's CreateSymbolicLinkW reports success without making one)");
    }
    return true;
}

}  // namespace norvex::test
