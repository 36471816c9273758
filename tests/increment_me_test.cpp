// Both incrementMe overloads, as compiled into the program.

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

void incrementMe(int* ptr);
void incrementMe(double* ptr);

namespace {

struct IntCase {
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
    IntCase{0, 1},
    IntCase{-1, 0},
    IntCase{41, 42},
    IntCase{INT_MIN, INT_MIN + 1},
    // Two's-complement wrap, without the undefined behaviour of signed overflow.
    IntCase{INT_MAX, INT_MIN},
};

INSTANTIATE_TEST_SUITE_P(Cases, IncrementInt, testing::ValuesIn(intCases));

struct DoubleCase {
    double before;
    double after;
};

// Every digit, so that cases near 2^53 get names of their own.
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
    DoubleCase{1.5, 2.5},
    DoubleCase{-0.5, 0.5},
    DoubleCase{-1.0, +0.0}, // positive zero, not -0.0
    DoubleCase{infinity, infinity},
    DoubleCase{-infinity, -infinity},
    DoubleCase{nan, nan},
    // From 2^53 up, doubles are at least 2 apart: the sum rounds to nearest, ties to even.
    DoubleCase{twoTo53, twoTo53},
    DoubleCase{twoTo53 + 2.0, twoTo53 + 4.0},
    DoubleCase{largest, largest},
};

INSTANTIATE_TEST_SUITE_P(Cases, IncrementDouble, testing::ValuesIn(doubleCases));

} // namespace
