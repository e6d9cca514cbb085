/*
 * sdists_kernel.h - private: the arithmetic of sdist, one ordered pass
 * summing D, S and m, and the orientation decision. censearch builds on it
 * in censearch_kernel.h.
 *
 * Everything here has internal linkage: each unit is compiled with its own
 * instruction set, and no copy built for one set may stand in for another.
 */
#ifndef TOVRANE_SDISTS_KERNEL_H
#define TOVRANE_SDISTS_KERNEL_H

#include "kernels.h"
#include "simd.h"

namespace tovrane {
namespace {

/* The running sums of one sdist measurement. */
struct Sums {
    double direct;  /* D: sum of (x - y)^2 */
    double flipped; /* S: sum of (x + y)^2 */
    int count;      /* m: comparable entries */
};

/* One ordered pass over x and y. A missing pair adds the term +0, which
 * leaves either sum's bits unchanged in every rounding mode (the sums start
 * at +0 and, being sums of squares, never hold -0), so the loop has no
 * branch on missing values. */
inline Sums measure(int n, const double *x, const double *y)
{
#if TOVRANE_X86
    /* Spelled out in vector registers: compilers turn the portable form
     * below back into branches, which mispredict on scattered missing
     * values. D and S go side by side in one register, and two entries a
     * step: entry i's terms are added, then entry i+1's, so each sum still
     * takes its terms one at a time in entry order. */
    using namespace simd;
    V2 sums = splat(0.0, V2{});
    int count = 0, i = 0;
    for (; i + 2 <= n; i += 2) {
        const V2 xi = load(x + i, V2{}), yi = load(y + i, V2{});
        const auto both = comparable(xi, yi);
        const V2 a = xi - yi, b = xi + yi;
        const V2 direct = masked(both, a * a), flipped = masked(both, b * b);
        sums = sums + low_lanes(direct, flipped);
        sums = sums + high_lanes(direct, flipped);
        count += lanes_set(both);
    }
    if (i < n) {
        const V1 xi = load(x + i, V1{}), yi = load(y + i, V1{});
        const auto both = comparable(xi, yi);
        const V1 a = xi - yi, b = xi + yi;
        sums = sums + low_lanes(masked(both, V2{(a * a).v}), masked(both, V2{(b * b).v}));
        count += lanes_set(both) & 1;
    }
    return Sums{first_lane(sums), second_lane(sums), count};
#else
    Sums s = {0.0, 0.0, 0};
    for (int i = 0; i < n; i++) {
        const double xi = x[i], yi = y[i];
        const bool comparable = xi == xi && yi == yi;
        const double a = xi - yi, b = xi + yi;
        s.direct += comparable ? a * a : 0.0;
        s.flipped += comparable ? b * b : 0.0;
        s.count += comparable;
    }
    return s;
#endif
}

/* The orientation code of a measurement and the sum it keeps: D for +1
 * (S >= D, ties included), S for -1 (S < D, or either sum NaN: an ordered
 * comparison with a NaN is false); 0 when nothing was comparable. */
inline int code_and_sum(Sums s, double *v)
{
    if (s.count == 0)
        return 0;
    if (s.flipped >= s.direct) {
        *v = s.direct;
        return 1;
    }
    *v = s.flipped;
    return -1;
}

/* The orientation code, storing the distance sqrt(v / m) in *d when the
 * code is +1 or -1. */
inline int orientation(Sums s, double *d)
{
    double v;
    const int code = code_and_sum(s, &v);
    if (code != 0)
        *d = __builtin_sqrt(v / (double)s.count);
    return code;
}

inline int sign_invariant_distance(int n, const double *x, const double *y, double *d)
{
    if (n <= 0)
        return 0;
    return orientation(measure(n, x, y), d);
}

} // namespace
} // namespace tovrane

#endif
