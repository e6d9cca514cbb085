// bits.h - exact comparison of doubles (same bits, or both NaN), and the
// same as GoogleTest assertions. Shared by the tests, the fuzzers and the
// benchmarks; only the assertions need the test framework, and only when
// they are used.
#ifndef TOVRANE_TESTS_BITS_H
#define TOVRANE_TESTS_BITS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tovrane_test {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

inline uint64_t bits_of(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double from_bits(uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// NaN-ness is what the library fixes; the sign and payload of a NaN it
// produces are the platform's.
inline bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b);
}

inline bool same(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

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
