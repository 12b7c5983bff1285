/*
 * Checks the delta index's JSON form from both sides: an index written by formatIndex must come
 * back equal from parseIndex, and malformed text must give no index but a reason. The refused rows
 * are built by withPatch and patch around one valid entry, so that each departs from it in a
 * single respect.
 */
#include "platform/delta/DeltaIndex.h"

#include <gtest/gtest.h>

#include <ostream>

namespace norvex::delta {
namespace {

const QByteArray kDigest = QByteArray::fromHex("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
// toHex gives lower-case digits, so kHex.toUpper() below differs from a valid digest in letter
// case alone.
const QByteArray kHex = kDigest.toHex();

TEST(DeltaIndexTest, ReadsWhatItWrites) {
    // 9007199254740992 is 2^53, up to which a double holds every whole number exactly; zero is the
    // other end.
    const DeltaIndex index{{{QStringLiteral("Bin/定额.dll"), QStringLiteral("zstd"), {4730136, kDigest},
                             {9007199254740992ULL, kDigest}},
                            {QStringLiteral("a.txt"), QStringLiteral("zstd-aligned"), {0, kDigest}, {1, kDigest}}}};
    const std::optional<DeltaIndex> read = parseIndex(formatIndex(index));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, index);
    ASSERT_NE(read->find(QStringLiteral("a.txt")), nullptr);
    EXPECT_EQ(read->find(QStringLiteral("a.txt"))->result.size, 1U);
    EXPECT_EQ(read->find(QStringLiteral("A.txt")), nullptr);
    EXPECT_EQ(parseIndex(formatIndex({})), DeltaIndex{});
}

struct IndexRow {
    const char* name;
    QByteArray json;
};

void PrintTo(const IndexRow& row, std::ostream* os) {
    *os << row.name;
}

QByteArray withPatch(const QByteArray& patch) {
    return R"({"format": 1, "patches": [)" + patch + "]}";
}

// name and baseSize go in as raw JSON, so a text name must bring its own quotes; hex is quoted
// here.
QByteArray patch(const QByteArray& name, const QByteArray& baseSize, const QByteArray& hex) {
    return R"({"name": )" + name + R"(, "method": "zstd", "base": {"size": )" + baseSize +
           R"(, "sha256": ")" + hex + R"("}, "result": {"size": 1, "sha256": ")" + kHex + R"("}})";
}

class RefusedIndexTest : public ::testing::TestWithParam<IndexRow> {};

TEST_P(RefusedIndexTest, SaysWhy) {
    QString why;
    EXPECT_FALSE(parseIndex(GetParam().json, &why));
    EXPECT_FALSE(why.isEmpty());
}

// 9007199254740994 is 2^53 + 2, which a double still holds; 2^53 + 1 would round down to the
// accepted 2^53. chopped(2) drops one whole byte, leaving 62 valid hex digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, RefusedIndexTest,
    ::testing::Values(IndexRow{"NotJson", "{"}, IndexRow{"AnArray", "[]"},
                      IndexRow{"LaterFormat", R"({"format": 2, "patches": []})"},
                      IndexRow{"NoFormat", R"({"patches": []})"}, IndexRow{"NoPatches", R"({"format": 1})"},
                      IndexRow{"PatchNotAnObject", withPatch("7")},
                      IndexRow{"EmptyName", withPatch(patch(R"("")", "1", kHex))},
                      IndexRow{"NameNotText", withPatch(patch("7", "1", kHex))},
                      IndexRow{"NegativeSize", withPatch(patch(R"("a")", "-1", kHex))},
                      IndexRow{"FractionalSize", withPatch(patch(R"("a")", "1.5", kHex))},
                      IndexRow{"SizeBeyondExactNumbers", withPatch(patch(R"("a")", "9007199254740994", kHex))},
                      IndexRow{"UpperCaseDigest", withPatch(patch(R"("a")", "1", kHex.toUpper()))},
                      IndexRow{"ShortDigest", withPatch(patch(R"("a")", "1", kHex.chopped(2)))},
                      IndexRow{"NameTwice", withPatch(patch(R"("a")", "1", kHex) + "," + patch(R"("a")", "2", kHex))}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace norvex::delta
