#include "version/CompareVerStr.h"

#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

struct Row {
    QString a;
    QString b;
    int expected;
};

std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << '"' << row.a.toStdString() << "\" vs \"" << row.b.toStdString() << '"';
}

class CompareVerStrTest : public ::testing::TestWithParam<Row> {};

TEST_P(CompareVerStrTest, OrdersAsSpelledOut) {
    const Row& row = GetParam();
    EXPECT_EQ(CompareVerStr(row.a, row.b), row.expected);
    // The order is antisymmetric for every row.
    EXPECT_EQ(CompareVerStr(row.b, row.a), -row.expected);
}

const QString kCjk = QStringLiteral("版");
const QString kU128 = QString(QChar(char16_t{128}));
const QString kU129 = QString(QChar(char16_t{129}));
const QString kSurrogatePair = QString::fromUcs4(U"\U00020000");  // two code units

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, CompareVerStrTest,
    ::testing::Values(Row{"Ver1.0", "1.0", 0}, Row{"V1.0", "v1.0", 0}, Row{"", "", 0},
                      Row{"Ver", "", 0}, Row{"", "1.0", -1}, Row{"1.10", "1.9", 1},
                      Row{"1.10", "2.1", 1}, Row{"Ver2.0", "Ver10.0", -1},
                      Row{"1.0", "1.0.0", -1}, Row{"Ver2.1.3", "Patch2.1.3.zip", -1},
                      Row{"Ver2.1.3", "Patch2.1.2.zip", -1},
                      Row{"Ver2.1.3.0", "Patch2.1.2.zip", 1},
                      Row{"Ver3.0", "Patch_2.0.1.zip", -1},
                      Row{QStringLiteral("版本2.0"), "2.0", 0},
                      Row{QStringLiteral("版2.0"), "2.0", -1}));

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CompareVerStrTest,
    ::testing::Values(
        // Letters only, and an empty text against zeros of any length; padding
        // with "0" puts an empty text above "0.0" (48 > 46).
        Row{"abc", "XYZ", 0}, Row{"", "000", 0}, Row{"", "0.0", 1},
        // Code unit 128 stays and sorts above every ASCII character; 129 goes
        // together with the code unit after it.
        Row{kU128, "9", 1}, Row{"1" + kU128, "1_", 1}, Row{kU129 + "12.0", "2.0", 0},
        Row{"2.0" + kU129, "2.0", 0}, Row{kCjk + kCjk + "2.0", "2.0", 0},
        // A character outside the BMP is two code units: the high surrogate
        // drops itself and the low one, and the digits after it survive.
        Row{kSurrogatePair + "2.0", "2.0", 0}, Row{"1" + kSurrogatePair + "5", "15", 0},
        // A blank survives and sorts below every digit.
        Row{"1.0 beta", "1.0", 1}, Row{"1.0 ", "1.01", -1},
        // Control characters and "-" are kept too.
        Row{"1-0", "1.0", -1}, Row{"1\t0", "1 0", -1}));

}  // namespace
}  // namespace norvex
