/*
 * sdists_kernel.h - private: the arithmetic of sdist (one ordered pass
 * summing D, S and m, and the orientation decision) and the censearch
 * block kernel that the per-ISA units instantiate. A block is block_rows
 * rows against one vector of centres: lanes across centres, so each
 * centre's D and S for a row are summed in index order exactly as
 * measure() sums them, and each centre entry is loaded once for all rows.
 */
#ifndef TOVRANE_SDISTS_KERNEL_H
#define TOVRANE_SDISTS_KERNEL_H

#include "kernels.h"

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace tovrane {

/* The running sums of one sdist measurement. */
struct Sums {
    double direct;  /* D: sum of (x - y)^2 */
    double flipped; /* S: sum of (x + y)^2 */
    int count;      /* m: comparable entries */
};

/* One ordered pass over x and y. A missing pair adds the term +0, which
 * leaves either sum's bits unchanged (the sums start at +0 and never hold
 * -0), so the loop has no branch on missing values. */
static inline Sums measure(int n, const double *x, const double *y)
{
#if defined(__SSE2__)
    /* Spelled out: compilers turn the portable form below back into
     * branches, which mispredict on scattered missing values. */
    __m128d direct = _mm_setzero_pd(), flipped = direct, count = direct;
    const __m128d one = _mm_set_sd(1.0);
    for (int i = 0; i < n; i++) {
        const __m128d xi = _mm_load_sd(x + i), yi = _mm_load_sd(y + i);
        const __m128d comparable = _mm_and_pd(_mm_cmpord_sd(xi, xi), _mm_cmpord_sd(yi, yi));
        const __m128d a = _mm_sub_sd(xi, yi), b = _mm_add_sd(xi, yi);
        direct = _mm_add_sd(direct, _mm_and_pd(_mm_mul_sd(a, a), comparable));
        flipped = _mm_add_sd(flipped, _mm_and_pd(_mm_mul_sd(b, b), comparable));
        count = _mm_add_sd(count, _mm_and_pd(one, comparable)); /* exact: n < 2^53 */
    }
    return Sums{_mm_cvtsd_f64(direct), _mm_cvtsd_f64(flipped), (int)_mm_cvtsd_f64(count)};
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

/* measure() of N independent pairs (x[t], y[t]) at once: the same sums,
 * term for term, with N chains in flight instead of one. */
template <int N>
static inline void measure_each(int n, const double *const *x, const double *const *y, Sums *out)
{
    double direct[N] = {}, flipped[N] = {};
    int count[N] = {};
    for (int i = 0; i < n; i++) {
        for (int t = 0; t < N; t++) {
            const double xi = x[t][i], yi = y[t][i];
            const bool comparable = xi == xi && yi == yi;
            const double a = xi - yi, b = xi + yi;
            direct[t] += comparable ? a * a : 0.0;
            flipped[t] += comparable ? b * b : 0.0;
            count[t] += comparable;
        }
    }
    for (int t = 0; t < N; t++)
        out[t] = Sums{direct[t], flipped[t], count[t]};
}

/* The orientation code of a measurement and the sum it keeps: D for +1
 * (S >= D, ties included), S for -1 (S < D, or either sum NaN: an ordered
 * comparison with a NaN is false); 0 when nothing was comparable. */
static inline int code_and_sum(Sums s, double *v)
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
static inline int orientation(Sums s, double *d)
{
    double v;
    const int code = code_and_sum(s, &v);
    if (code != 0)
        *d = __builtin_sqrt(v / (double)s.count);
    return code;
}

static inline int sign_invariant_distance(int n, const double *x,
                                          const double *y, double *d)
{
    if (n <= 0)
        return 0;
    return orientation(measure(n, x, y), d);
}

/* A block of the censearch kernels: block_rows rows against up to
 * block_width(isa) centres (at most max_block). Lanes run across centres:
 * each centre's D and S for a row are summed in index order exactly as
 * measure() sums them. Only the rows' missing entries are masked (pass
 * any_missing when some row of the block has one); a missing centre entry
 * where the row has a value makes that lane's sums NaN, and the caller
 * measures such a pair again with measure(). The count of comparable
 * entries is left to the caller. Unused rows must still point at readable
 * rows; unused lanes are not written. */
constexpr int block_rows = 4;
constexpr int max_block = 8;

inline int block_width(Isa isa)
{
    return isa == Isa::avx512 ? 4 : isa == Isa::avx2 ? 4 : isa == Isa::sse2 ? 2 : 1;
}

void measure_block_sse2(int nvar, const double *const *rows, bool any_missing,
                        const double *const *centres, int ncentres, Sums out[][max_block]);
void measure_block_avx2(int nvar, const double *const *rows, bool any_missing,
                        const double *const *centres, int ncentres, Sums out[][max_block]);
void measure_block_avx512(int nvar, const double *const *rows, bool any_missing,
                          const double *const *centres, int ncentres, Sums out[][max_block]);

} // namespace tovrane

#if TOVRANE_X86
#include "simd.h"

namespace tovrane {

/* One entry of the centres e against one row's value *y. A missing y masks
 * the terms to +0, which leaves each sum's bits unchanged. */
template <class V, bool Missing>
inline void entry_step(V e, const double *y, V &direct, V &flipped)
{
    using namespace simd;
    const V yv = splat(*y, V{});
    V a = e - yv, b = e + yv;
    a = a * a;
    b = b * b;
    if (Missing) {
        const V present = ordered(yv);
        a = keep(present, a);
        b = keep(present, b);
    }
    direct = direct + a;
    flipped = flipped + b;
}

template <class V, bool Missing>
void block_sums(size_t nvar, const double *const *r, const double *const *c, V direct[4], V flipped[4])
{
    static_assert(block_rows == 4, "four rows a block");
    constexpr size_t w = V::width;
    const V zero = simd::splat(0.0, V{});
    V d0 = zero, d1 = zero, d2 = zero, d3 = zero, s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    size_t i = 0;
    for (; i + w <= nvar; i += w) {
        V e[w];
        simd::transpose(c, i, e);
        /* Kept rolled: unrolled, GCC hoists every entry's terms and spills
         * the accumulators. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 1
#endif
        for (size_t k = 0; k < w; k++) {
            entry_step<V, Missing>(e[k], r[0] + i + k, d0, s0);
            entry_step<V, Missing>(e[k], r[1] + i + k, d1, s1);
            entry_step<V, Missing>(e[k], r[2] + i + k, d2, s2);
            entry_step<V, Missing>(e[k], r[3] + i + k, d3, s3);
        }
    }
    for (; i < nvar; i++) {
        const V e = simd::gather(c, i, V{});
        entry_step<V, Missing>(e, r[0] + i, d0, s0);
        entry_step<V, Missing>(e, r[1] + i, d1, s1);
        entry_step<V, Missing>(e, r[2] + i, d2, s2);
        entry_step<V, Missing>(e, r[3] + i, d3, s3);
    }
    direct[0] = d0, direct[1] = d1, direct[2] = d2, direct[3] = d3;
    flipped[0] = s0, flipped[1] = s1, flipped[2] = s2, flipped[3] = s3;
}

template <class V>
void measure_block(int nvar, const double *const *rows, bool any_missing, const double *const *centres,
                   int ncentres, Sums out[][max_block])
{
    constexpr int w = V::width;
    const double *c[w];
    for (int t = 0; t < w; t++)
        c[t] = centres[t < ncentres ? t : 0]; /* unused lanes repeat the first centre */
    V direct[block_rows], flipped[block_rows];
    if (any_missing)
        block_sums<V, true>((size_t)nvar, rows, c, direct, flipped);
    else
        block_sums<V, false>((size_t)nvar, rows, c, direct, flipped);
    for (int r = 0; r < block_rows; r++) {
        alignas(32) double dv[w], sv[w];
        simd::store(dv, direct[r]);
        simd::store(sv, flipped[r]);
        for (int t = 0; t < ncentres; t++)
            out[r][t] = Sums{dv[t], sv[t], 0};
    }
}

} // namespace tovrane

#endif

#endif
