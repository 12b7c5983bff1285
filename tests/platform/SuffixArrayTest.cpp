/*
 * Compares suffixArray() with a plain comparison sort of the same suffixes over a range of inputs.
 * Each case pairs a name with a function that builds its bytes, which the test body calls before
 * it runs both sorts. The random inputs use fixed seeds, so a failing case fails on the same bytes
 * again.
 */
#include "platform/delta/SuffixArray.h"

#include "support/TestSupport.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace norvex::delta {
namespace {

// The suffixes sorted the slow and obvious way.
std::vector<std::int32_t> naiveSuffixArray(const QByteArray& data) {
    // One offset per byte and none for the empty suffix, so empty data gives an empty array.
    std::vector<std::int32_t> order(static_cast<std::size_t>(data.size()));
    std::iota(order.begin(), order.end(), 0);
    const QByteArrayView view(data);
    // Suffixes differ in length, so no two are equal and only one order is right, though std::sort
    // isn't stable. A suffix that begins another sorts first: "aa" gives 1, 0.
    std::sort(order.begin(), order.end(), [&view](std::int32_t a, std::int32_t b) {
        // Bytes compare unsigned, as the suffix array orders them.
        const auto left = view.sliced(a);
        const auto right = view.sliced(b);
        return std::lexicographical_compare(
            left.begin(), left.end(), right.begin(), right.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    return order;
}

struct Input {
    // Ends up in the test's name, so it must be unique and hold no spaces or dashes.
    const char* name;
    std::function<QByteArray()> make;
};

void PrintTo(const Input& input, std::ostream* os) {
    *os << input.name;
}

// An empty unit with a size above zero would loop forever. The last copy may be cut: "ab" at 3001
// bytes ends in a lone "a".
QByteArray repeated(const QByteArray& unit, qsizetype size) {
    QByteArray data;
    while (data.size() < size)
        data.append(unit);
    data.truncate(size);
    return data;
}

// Bytes run from 0 to alphabet - 1, so 256 covers every byte value.
QByteArray randomOver(int alphabet, qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data)
        c = static_cast<char>(random.bounded(alphabet));
    return data;
}

// The Fibonacci word: repetitive at every scale, which drives the recursion
// deep.
QByteArray fibonacciWord(qsizetype size) {
    QByteArray previous = "a";
    QByteArray word = "ab";
    // Grows ab, aba, abaab; 4181 is itself a Fibonacci number, so that case gets a whole word.
    while (word.size() < size) {
        const QByteArray next = word + previous;
        previous = word;
        word = next;
    }
    return word.left(size);
}

class SuffixArrayTest : public ::testing::TestWithParam<Input> {};

TEST_P(SuffixArrayTest, SortsAsANaiveSortDoes) {
    const QByteArray data = GetParam().make();
    EXPECT_EQ(suffixArray(data), naiveSuffixArray(data));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SuffixArrayTest,
    ::testing::Values(
        Input{"Empty", [] { return QByteArray(); }},
        Input{"OneByte", [] { return QByteArray("x"); }},
        Input{"TwoEqual", [] { return QByteArray("aa"); }},
        Input{"Descending", [] { return QByteArray("zyxwvutsrqponm"); }},
        Input{"SameByte", [] { return repeated("a", 3000); }},
        Input{"HighBytes", [] { return repeated("\xff\x80\xff", 1000); }},
        Input{"TwoAlternating", [] { return repeated("ab", 3001); }},
        Input{"ThreeRepeating", [] { return repeated("abc", 2999); }},
        Input{"LongPeriod", [] { return repeated(randomOver(256, 97, 7), 4000); }},
        Input{"Fibonacci", [] { return fibonacciWord(4181); }},
        Input{"RunsThenNoise", [] { return repeated("a", 500) + randomOver(3, 500, 5) + repeated("a", 500); }},
        Input{"RandomBinary", [] { return randomOver(2, 5000, 1); }},
        Input{"RandomFourLetters", [] { return randomOver(4, 5000, 2); }},
        Input{"RandomBytes", [] { return randomOver(256, 5000, 3); }},
        Input{"ZerosWithSparseBytes", [] {
                  QByteArray data(4000, '\0');
                  // Offsets 0, 37, 74, 111 and 148 get 1, 3, 5, 2 and 4, then the cycle repeats,
                  // with 36 zeros between neighbours.
                  for (qsizetype i = 0; i < data.size(); i += 37)
                      data[i] = static_cast<char>(i % 5 + 1);
                  return data;
              }}),
    [](const ::testing::TestParamInfo<Input>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace norvex::delta
