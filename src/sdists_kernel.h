/*
 * sdists_kernel.h - private: the censearch block kernel that the SSE2 and
 * AVX2 units instantiate. A block is block_rows rows against one vector of
 * centres: lanes across centres, so each centre's D and S for a row are
 * summed in index order exactly as measure() sums them, and each centre
 * entry is loaded once for all the rows.
 */
#ifndef TOVRANE_SDISTS_KERNEL_H
#define TOVRANE_SDISTS_KERNEL_H

#include "kernels.h"
#include "simd.h"

#if defined(__x86_64__) || defined(__i386__)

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
