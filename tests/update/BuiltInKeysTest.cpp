#include "update/ReleaseKeys.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

// NORVEX_RELEASE_KEYS is free text at configure time; a build whose list
// holds anything but keys fails here rather than at a customer's first run.
TEST(BuiltInKeysTest, TheConfiguredListHoldsOnlyKeys) {
    QList<QByteArray> keys;
    EXPECT_NO_THROW(keys = builtInReleaseKeys());
    for (const QByteArray& key : keys) {
        EXPECT_EQ(key.size(), 32);
    }
}

}  // namespace
}  // namespace norvex
