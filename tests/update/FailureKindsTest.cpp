// What kind of failure an exception is, as the console's scripts read it.

#include "update/FailureKinds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace norvex {
namespace {

// make_exception_ptr stores the static type, so E must be the concrete exception; a base type
// would slice it.
template <typename E>
FailureKind kindOf(E thrown) {
    return failureKindOf(std::make_exception_ptr(std::move(thrown)));
}

TEST(FailureKindsTest, EachExceptionHasItsKind) {
    EXPECT_EQ(kindOf(TransferFault(QStringLiteral("Connection Closed Gracefully."))), FailureKind::Network);
    EXPECT_EQ(kindOf(InOutError(5)), FailureKind::Permission);
    EXPECT_EQ(kindOf(InOutError::fromErrno(ENOSPC)), FailureKind::Disk);
    // The same text with EROFS, EACCES and ENOSPC: the errno decides the kind, not the words.
    EXPECT_EQ(kindOf(Error(QStringLiteral("无法写入文件 a"), EROFS)), FailureKind::Permission);
    EXPECT_EQ(kindOf(Error(QStringLiteral("无法写入文件 a"), EACCES)), FailureKind::Permission);
    EXPECT_EQ(kindOf(Error(QStringLiteral("无法写入文件 a"), ENOSPC)), FailureKind::Disk);
    // With no errno given, an Error counts as a fault of the release.
    EXPECT_EQ(kindOf(Error(QStringLiteral("压缩文件已损坏"))), FailureKind::Release);
    EXPECT_EQ(kindOf(std::runtime_error("?")), FailureKind::Internal);
    // Not a std::exception, yet it must still get a kind.
    EXPECT_EQ(kindOf(42), FailureKind::Internal);
}

}  // namespace
}  // namespace norvex
