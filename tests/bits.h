// bits.h - exact comparisons of doubles as GoogleTest assertions.
#ifndef TOVRANE_TESTS_BITS_H
#define TOVRANE_TESTS_BITS_H

#include "exact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tovrane_test {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

inline std::string show(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", v, (unsigned long long)bits_of(v));
    return buf;
}

inline ::testing::AssertionResult same_bits(const char *ea, const char *eb, double a, double b)
{
    if (same(a, b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << ea << " = " << show(a) << "\n" << eb << " = " << show(b);
}

inline ::testing::AssertionResult same_bits(const char *ea, const char *eb,
                                            const std::vector<double> &a,
                                            const std::vector<double> &b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << ea << " and " << eb << " differ in length";
    for (size_t i = 0; i < a.size(); i++)
        if (!same(a[i], b[i]))
            return ::testing::AssertionFailure() << ea << "[" << i << "] = " << show(a[i]) << "\n"
                                                 << eb << "[" << i << "] = " << show(b[i]);
    return ::testing::AssertionSuccess();
}

} // namespace tovrane_test

#define EXPECT_SAME(a, b) EXPECT_PRED_FORMAT2(::tovrane_test::same_bits, a, b)

#endif
