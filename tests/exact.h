// exact.h - exact comparison of doubles: same bits, or both NaN. Shared by
// the tests, the fuzzers and the benchmarks (no test framework needed).
#ifndef TOVRANE_TESTS_EXACT_H
#define TOVRANE_TESTS_EXACT_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tovrane_test {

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

} // namespace tovrane_test

#endif
