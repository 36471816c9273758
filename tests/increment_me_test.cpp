// Both incrementMe overloads, as compiled into the program.

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

void incrementMe(int* ptr);
void incrementMe(double* ptr);

namespace {

// Each case has a CamelCase name: the test's name in GoogleTest and CTest.
struct IntCase {
    const char* name;
    int before;
    int after;
};

std::ostream& operator<<(std::ostream& out, const IntCase& testCase)
{
    return out << testCase.before << " -> " << testCase.after;
}

class IncrementInt : public testing::TestWithParam<IntCase> {};

TEST_P(IncrementInt, AddsOneInPlace)
{
    int value = GetParam().before;
    incrementMe(&value);
    EXPECT_EQ(value, GetParam().after);
}

constexpr std::array intCases{
    IntCase{"ZeroBecomesOne", 0, 1},
    IntCase{"MinusOneBecomesZero", -1, 0},
    IntCase{"FortyOneBecomesFortyTwo", 41, 42},
    IntCase{"IntMinGoesUp", INT_MIN, INT_MIN + 1},
    // Two's-complement wrap, without the undefined behaviour of signed overflow.
    IntCase{"IntMaxWrapsToIntMin", INT_MAX, INT_MIN},
};

// The case's own name, for GoogleTest's and CTest's test name.
template <typename Case> std::string nameOf(const testing::TestParamInfo<Case>& caseInfo)
{
    return caseInfo.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, IncrementInt, testing::ValuesIn(intCases), nameOf<IntCase>);

struct DoubleCase {
    const char* name;
    double before;
    double after;
};

// Every digit, so that a failure near 2^53 shows the values that differ.
std::ostream& operator<<(std::ostream& out, const DoubleCase& testCase)
{
    const auto savedPrecision = out.precision(std::numeric_limits<double>::max_digits10);
    out << testCase.before << " -> " << testCase.after;
    out.precision(savedPrecision);
    return out;
}

class IncrementDouble : public testing::TestWithParam<DoubleCase> {};

// Compared bit for bit, so that +0.0 and -0.0 differ and no rounding slips by.
TEST_P(IncrementDouble, AddsOneInPlace)
{
    double value = GetParam().before;
    incrementMe(&value);
    const double expected = GetParam().after;
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(value)) << value;
    } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected))
            << value;
    }
}

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double largest = std::numeric_limits<double>::max();
constexpr double twoTo53 = 9007199254740992.0;

constexpr std::array doubleCases{
    DoubleCase{"OneAndAHalfBecomesTwoAndAHalf", 1.5, 2.5},
    DoubleCase{"MinusAHalfBecomesAHalf", -0.5, 0.5},
    DoubleCase{"MinusOneBecomesPositiveZero", -1.0, +0.0}, // not -0.0
    DoubleCase{"InfinityStays", infinity, infinity},
    DoubleCase{"MinusInfinityStays", -infinity, -infinity},
    DoubleCase{"NanStaysNan", nan, nan},
    // From 2^53 up, doubles are at least 2 apart: the sum rounds to nearest, ties to even.
    DoubleCase{"TwoTo53StaysByTiesToEven", twoTo53, twoTo53},
    DoubleCase{"TwoTo53PlusTwoGoesUpByTiesToEven", twoTo53 + 2.0, twoTo53 + 4.0},
    DoubleCase{"LargestStays", largest, largest},
};

INSTANTIATE_TEST_SUITE_P(Cases, IncrementDouble, testing::ValuesIn(doubleCases),
                         nameOf<DoubleCase>);

} // namespace
