/*
 * simd.h - private: the few vector operations the kernels share, over
 * SSE2 (two doubles), AVX2 (four doubles) and AVX-512F (eight doubles),
 * each one IEEE double operation per lane. The AVX2 and AVX-512 parts are
 * compiled only in units built with -mavx2 or -mavx512f.
 *
 * Everything here has internal linkage: each kernel set's unit keeps its
 * own copy, built for its own instruction set, which the linker can never
 * swap for another unit's.
 */
#ifndef TOVRANE_SIMD_H
#define TOVRANE_SIMD_H

/* Loops over a vector's lanes or a tile's rows, unrolled so that their
 * vectors stay in registers (GCC at -O2 would keep the arrays in memory). */
#if defined(__clang__)
#  define TOVRANE_UNROLL _Pragma("clang loop unroll(full)")
#elif defined(__GNUC__)
#  define TOVRANE_UNROLL _Pragma("GCC unroll 8")
#else
#  define TOVRANE_UNROLL
#endif

#if TOVRANE_X86
#include <stddef.h>
#include <stdint.h>

/* GCC 12 takes the AVX-512 headers' deliberately undefined vectors for
 * uninitialised ones (a false warning, inside the header; "is used" with
 * the sanitizers at -O2, "may be used" elsewhere). */
#if defined(__GNUC__) && !defined(__clang__) && defined(__AVX512F__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#  pragma GCC diagnostic ignored "-Wuninitialized"
#  include <immintrin.h>
#  pragma GCC diagnostic pop
#else
#  include <immintrin.h>
#endif

namespace tovrane {
namespace simd {
namespace {

struct V2 {
    __m128d v;
    static constexpr int width = 2;
};
inline V2 load(const double *p, V2) { return {_mm_loadu_pd(p)}; }
/* w counts, as doubles (exact), from 32-bit integers or doubles. */
inline V2 load_counts(const int32_t *p, V2) { return {_mm_cvtepi32_pd(_mm_loadl_epi64((const __m128i *)p))}; }
template <class V> inline V load_counts(const double *p, V) { return load(p, V{}); }
inline void store(double *p, V2 a) { _mm_storeu_pd(p, a.v); }
inline V2 splat(double x, V2) { return {_mm_set1_pd(x)}; }
inline V2 operator+(V2 a, V2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline V2 operator-(V2 a, V2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline V2 operator*(V2 a, V2 b) { return {_mm_mul_pd(a.v, b.v)}; }
inline V2 operator/(V2 a, V2 b) { return {_mm_div_pd(a.v, b.v)}; }
inline V2 sqrt(V2 a) { return {_mm_sqrt_pd(a.v)}; }
inline V2 abs(V2 a) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
/* Ordered comparisons: all-ones lanes where true, false for a NaN. */
inline V2 greater(V2 a, V2 b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
inline V2 equal(V2 a, V2 b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
/* mask ? a : b, lane by lane. */
inline V2 select(V2 mask, V2 a, V2 b)
{
    return {_mm_or_pd(_mm_and_pd(mask.v, a.v), _mm_andnot_pd(mask.v, b.v))};
}
inline int bits(V2 mask) { return _mm_movemask_pd(mask.v); }
/* Set where a is not a NaN. */
inline V2 ordered(V2 a) { return {_mm_cmpord_pd(a.v, a.v)}; }
/* Lane t is p[t * stride]. */
inline V2 strided(const double *p, size_t stride, V2) { return {_mm_set_pd(p[stride], p[0])}; }
/* Lane t is c[t][i]. */
inline V2 gather(const double *const *c, size_t i, V2) { return {_mm_set_pd(c[1][i], c[0][i])}; }
/* A square block of lanes transposed: lane r of out[l] is lane l of in[r]. */
inline void transpose(const V2 in[2], V2 out[2])
{
    out[0] = {_mm_unpacklo_pd(in[0].v, in[1].v)};
    out[1] = {_mm_unpackhi_pd(in[0].v, in[1].v)};
}

#if defined(__AVX2__)
struct V4 {
    __m256d v;
    static constexpr int width = 4;
};
inline V4 load(const double *p, V4) { return {_mm256_loadu_pd(p)}; }
inline V4 load_counts(const int32_t *p, V4) { return {_mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i *)p))}; }
inline void store(double *p, V4 a) { _mm256_storeu_pd(p, a.v); }
inline V4 splat(double x, V4) { return {_mm256_set1_pd(x)}; }
/* a, held in a register (no instruction): a load it comes from is then
 * made once, not folded into each of its uses. */
__attribute__((always_inline)) inline V4 in_register(V4 a) { __asm__("" : "+x"(a.v)); return a; }
inline V4 operator+(V4 a, V4 b) { return {_mm256_add_pd(a.v, b.v)}; }
inline V4 operator-(V4 a, V4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline V4 operator*(V4 a, V4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline V4 operator/(V4 a, V4 b) { return {_mm256_div_pd(a.v, b.v)}; }
inline V4 sqrt(V4 a) { return {_mm256_sqrt_pd(a.v)}; }
inline V4 abs(V4 a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
inline V4 greater(V4 a, V4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline V4 equal(V4 a, V4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
inline V4 select(V4 mask, V4 a, V4 b) { return {_mm256_blendv_pd(b.v, a.v, mask.v)}; }
inline int bits(V4 mask) { return _mm256_movemask_pd(mask.v); }
inline V4 ordered(V4 a) { return {_mm256_cmp_pd(a.v, a.v, _CMP_ORD_Q)}; }
inline V4 strided(const double *p, size_t stride, V4)
{
    return {_mm256_set_pd(p[3 * stride], p[2 * stride], p[stride], p[0])};
}
inline V4 gather(const double *const *c, size_t i, V4)
{
    return {_mm256_set_pd(c[3][i], c[2][i], c[1][i], c[0][i])};
}
inline void transpose(const V4 in[4], V4 out[4])
{
    const __m256d t0 = _mm256_unpacklo_pd(in[0].v, in[1].v), t1 = _mm256_unpackhi_pd(in[0].v, in[1].v);
    const __m256d t2 = _mm256_unpacklo_pd(in[2].v, in[3].v), t3 = _mm256_unpackhi_pd(in[2].v, in[3].v);
    out[0] = {_mm256_permute2f128_pd(t0, t2, 0x20)};
    out[1] = {_mm256_permute2f128_pd(t1, t3, 0x20)};
    out[2] = {_mm256_permute2f128_pd(t0, t2, 0x31)};
    out[3] = {_mm256_permute2f128_pd(t1, t3, 0x31)};
}
#endif

} // namespace
} // namespace simd
} // namespace tovrane

#endif

/* AVX-512F: eight doubles; comparisons give a lane mask (M8), and loads and
 * stores of the first m lanes are masked, so remainders need no scalar
 * tail. Only units built with -mavx512f see it. */
#if TOVRANE_X86 && defined(__AVX512F__)
namespace tovrane {
namespace simd {
namespace {

struct V8 {
    __m512d v;
    static constexpr int width = 8;
};
struct M8 {
    __mmask8 m;
};
inline V8 load(const double *p, V8) { return {_mm512_loadu_pd(p)}; }
inline V8 load_counts(const int32_t *p, V8) { return {_mm512_cvtepi32_pd(_mm256_loadu_si256((const __m256i *)p))}; }
inline void store(double *p, V8 a) { _mm512_storeu_pd(p, a.v); }
inline V8 splat(double x, V8) { return {_mm512_set1_pd(x)}; }
__attribute__((always_inline)) inline V8 in_register(V8 a) { __asm__("" : "+v"(a.v)); return a; }
inline V8 operator+(V8 a, V8 b) { return {_mm512_add_pd(a.v, b.v)}; }
inline V8 operator-(V8 a, V8 b) { return {_mm512_sub_pd(a.v, b.v)}; }
inline V8 operator*(V8 a, V8 b) { return {_mm512_mul_pd(a.v, b.v)}; }
inline V8 operator/(V8 a, V8 b) { return {_mm512_div_pd(a.v, b.v)}; }
/* Zero-masked over every lane: GCC 12 warns of the unmasked form's undefined source. */
inline V8 sqrt(V8 a) { return {_mm512_maskz_sqrt_pd((__mmask8)0xff, a.v)}; }
inline V8 abs(V8 a)
{
    return {_mm512_castsi512_pd(
        _mm512_and_epi64(_mm512_castpd_si512(a.v), _mm512_set1_epi64(0x7fffffffffffffffll)))};
}
inline M8 greater(V8 a, V8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ)}; }
inline M8 equal(V8 a, V8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ)}; }
inline M8 ordered(V8 a) { return {_mm512_cmp_pd_mask(a.v, a.v, _CMP_ORD_Q)}; }
inline V8 select(M8 mask, V8 a, V8 b) { return {_mm512_mask_blend_pd(mask.m, b.v, a.v)}; }
inline int bits(M8 mask) { return (int)mask.m; }
/* The first m lanes (m <= 8); the others read nothing and are +0. */
inline M8 first_lanes(size_t m) { return {(__mmask8)((1u << m) - 1)}; }
inline V8 load(const double *p, M8 lanes, V8) { return {_mm512_maskz_loadu_pd(lanes.m, p)}; }
inline void store(double *p, M8 lanes, V8 a) { _mm512_mask_storeu_pd(p, lanes.m, a.v); }
/* Lane t is c[t][i]. */
inline V8 gather(const double *const *c, size_t i, V8)
{
    return {_mm512_set_pd(c[7][i], c[6][i], c[5][i], c[4][i], c[3][i], c[2][i], c[1][i], c[0][i])};
}
/* The zero-masked forms over every lane: GCC 12 warns of the plain forms'
 * undefined source operand. */
inline void transpose(const V8 in[8], V8 out[8])
{
    const __mmask8 all = 0xff;
    __m512d u[8], v[8];
    TOVRANE_UNROLL
    for (int p = 0; p < 8; p += 2) {
        u[p] = _mm512_maskz_unpacklo_pd(all, in[p].v, in[p + 1].v);     /* columns 0, 2, 4, 6 of rows p, p+1 */
        u[p + 1] = _mm512_maskz_unpackhi_pd(all, in[p].v, in[p + 1].v); /* columns 1, 3, 5, 7 */
    }
    /* 0x88 takes 128-bit blocks 0, 2 of each source, 0xdd blocks 1, 3. */
    TOVRANE_UNROLL
    for (int c = 0; c < 2; c++) {
        v[c] = _mm512_maskz_shuffle_f64x2(all, u[c], u[c + 2], 0x88);     /* columns c, c+4 of rows 0-3 */
        v[c + 2] = _mm512_maskz_shuffle_f64x2(all, u[c], u[c + 2], 0xdd); /* columns c+2, c+6 */
        v[c + 4] = _mm512_maskz_shuffle_f64x2(all, u[c + 4], u[c + 6], 0x88);
        v[c + 6] = _mm512_maskz_shuffle_f64x2(all, u[c + 4], u[c + 6], 0xdd);
    }
    TOVRANE_UNROLL
    for (int c = 0; c < 4; c++) { /* v[c], v[c+4]: columns c and c+4 */
        out[c] = {_mm512_maskz_shuffle_f64x2(all, v[c], v[c + 4], 0x88)};
        out[c + 4] = {_mm512_maskz_shuffle_f64x2(all, v[c], v[c + 4], 0xdd)};
    }
}


} // namespace
} // namespace simd
} // namespace tovrane
#endif

/* ---- censearch and sdist: lane masks and the one-lane form ----
 * Where both sides of an entry are present: SSE2 and AVX2 keep such a mask
 * as a vector of all-ones lanes, AVX-512 as one bit a lane. A masked term
 * is dropped from its sum, which equals adding +0 (a sum of squares that
 * starts at +0 never holds -0; but a compiler may rewrite AVX-512's masked
 * add, as Clang does a blend, as the add of -0, which under downward
 * rounding makes a zero sum -0, so no decision may read a sum's sign
 * bit). V1 is one double in the low lane of an SSE2 register: sdist's
 * ordered pass. */
#if TOVRANE_X86
namespace tovrane {
namespace simd {
namespace {

struct V1 {
    __m128d v;
    static constexpr int width = 1;
};
inline V1 load(const double *p, V1) { return {_mm_load_sd(p)}; }
inline V1 splat(double x, V1) { return {_mm_set_sd(x)}; }
inline V1 operator+(V1 a, V1 b) { return {_mm_add_sd(a.v, b.v)}; }
inline V1 operator-(V1 a, V1 b) { return {_mm_sub_sd(a.v, b.v)}; }
inline V1 operator*(V1 a, V1 b) { return {_mm_mul_sd(a.v, b.v)}; }
inline double first_lane(V1 a) { return _mm_cvtsd_f64(a.v); }
inline __m128d comparable(V1 a, V1 b) { return _mm_cmpord_sd(a.v, b.v); }
inline void add_where(V1 &sum, __m128d mask, V1 term) { sum.v = _mm_add_sd(sum.v, _mm_and_pd(mask, term.v)); }

inline __m128d comparable(V2 a, V2 b) { return _mm_cmpord_pd(a.v, b.v); }
inline void add_where(V2 &sum, __m128d mask, V2 term) { sum.v = _mm_add_pd(sum.v, _mm_and_pd(mask, term.v)); }
inline V2 masked(__m128d mask, V2 a) { return {_mm_and_pd(mask, a.v)}; }
inline int lanes_set(__m128d mask) { const int b = _mm_movemask_pd(mask); return (b & 1) + (b >> 1); }
/* The low lanes of a and b side by side, and the high lanes. */
inline V2 low_lanes(V2 a, V2 b) { return {_mm_unpacklo_pd(a.v, b.v)}; }
inline V2 high_lanes(V2 a, V2 b) { return {_mm_unpackhi_pd(a.v, b.v)}; }
inline double second_lane(V2 a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }
inline double first_lane(V2 a) { return _mm_cvtsd_f64(a.v); }
/* One bit a lane: a >= b, a < b (ordered: false for a NaN). */
inline int lanes_not_below(V2 a, V2 b) { return _mm_movemask_pd(_mm_cmpge_pd(a.v, b.v)); }
inline int lanes_below(V2 a, V2 b) { return _mm_movemask_pd(_mm_cmplt_pd(a.v, b.v)); }
inline V2 lane_min(V2 a, V2 b) { return {_mm_min_pd(a.v, b.v)}; }
/* The sum a measurement keeps: D where S >= D, else S (also for a NaN). */
inline V2 kept_sum(V2 d, V2 s) { return select({_mm_cmpge_pd(s.v, d.v)}, d, s); }
/* Bits 0-1 of m as a lane mask, for select. */
inline V2 lanes_where(int m, V2)
{
    return {_mm_castsi128_pd(_mm_set_epi64x(-(long long)(m >> 1 & 1), -(long long)(m & 1)))};
}

#if defined(__AVX2__)
inline __m256d comparable(V4 a, V4 b) { return _mm256_cmp_pd(a.v, b.v, _CMP_ORD_Q); }
inline void add_where(V4 &sum, __m256d mask, V4 term)
{
    sum.v = _mm256_add_pd(sum.v, _mm256_and_pd(mask, term.v));
}
inline int lanes_not_below(V4 a, V4 b) { return _mm256_movemask_pd(_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)); }
inline int lanes_below(V4 a, V4 b) { return _mm256_movemask_pd(_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)); }
inline V4 lane_min(V4 a, V4 b) { return {_mm256_min_pd(a.v, b.v)}; }
inline V4 kept_sum(V4 d, V4 s) { return select({_mm256_cmp_pd(s.v, d.v, _CMP_GE_OQ)}, d, s); }
/* Bits 0-3 of m as an AVX2 lane mask. */
inline __m256d lanes_of(unsigned m)
{
    const __m256i bit = _mm256_set_epi64x(8, 4, 2, 1);
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(m & 15), bit), bit));
}
inline V4 lanes_where(int m, V4) { return {lanes_of((unsigned)m)}; }
/* The least of a's lanes in mask (none NaN). */
inline double least_of(V4 a, int mask)
{
    const __m256d m = _mm256_blendv_pd(_mm256_set1_pd(__builtin_inf()), a.v, lanes_of((unsigned)mask));
    const __m256d pairs = _mm256_min_pd(m, _mm256_permute_pd(m, 0x5));
    return _mm256_cvtsd_f64(_mm256_min_pd(pairs, _mm256_permute2f128_pd(pairs, pairs, 0x01)));
}
/* The sum of a's lanes, in every lane, in no fixed order. */
inline V4 lane_sum(V4 a)
{
    const __m256d pairs = _mm256_add_pd(a.v, _mm256_permute_pd(a.v, 0x5));
    return {_mm256_add_pd(pairs, _mm256_permute2f128_pd(pairs, pairs, 0x01))};
}
#endif

#if defined(__AVX512F__)
inline __mmask8 comparable(V8 a, V8 b) { return _mm512_cmp_pd_mask(a.v, b.v, _CMP_ORD_Q); }
inline void add_where(V8 &sum, __mmask8 mask, V8 term) { sum.v = _mm512_mask_add_pd(sum.v, mask, sum.v, term.v); }
inline int lanes_not_below(V8 a, V8 b) { return (int)_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ); }
inline int lanes_below(V8 a, V8 b) { return (int)_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ); }
inline V8 lane_min(V8 a, V8 b) { return {_mm512_min_pd(a.v, b.v)}; }
inline V8 kept_sum(V8 d, V8 s) { return {_mm512_mask_blend_pd(_mm512_cmp_pd_mask(s.v, d.v, _CMP_GE_OQ), s.v, d.v)}; }
inline M8 lanes_where(int m, V8) { return {(__mmask8)m}; }
/* The sum of a's lanes, in no fixed order. Zero-masked extractions: GCC 12
 * warns of the plain forms' undefined source (and so of _mm512_reduce_add_pd
 * and _mm512_castpd512_pd256). */
inline double lanes_total(V8 a)
{
    const __m256d h = _mm256_add_pd(_mm512_maskz_extractf64x4_pd((__mmask8)0xff, a.v, 0),
                                    _mm512_maskz_extractf64x4_pd((__mmask8)0xff, a.v, 1));
    const __m128d q = _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
    return _mm_cvtsd_f64(_mm_add_sd(q, _mm_unpackhi_pd(q, q)));
}
inline V8 lane_sum(V8 a) { return {_mm512_set1_pd(lanes_total(a))}; }
/* Lane t is the sum of in[t]'s lanes, in no fixed order: a tree of
 * shuffles in registers, 21 operations (the general form's transposes
 * would take eight vectors through memory, and eight totals cost 55). */
inline __m512d pair_sums(V8 a, V8 b) /* lanes 2k, 2k+1: a's and b's lanes 2k + 2k+1 */
{
    return _mm512_add_pd(_mm512_unpacklo_pd(a.v, b.v), _mm512_unpackhi_pd(a.v, b.v));
}
inline __m512d quarter_sums(__m512d a, __m512d b) /* a's quarters 0+1 and 2+3, then b's */
{
    return _mm512_add_pd(_mm512_shuffle_f64x2(a, b, 0x88), _mm512_shuffle_f64x2(a, b, 0xdd));
}
inline V8 lane_sums(const V8 in[8])
{
    const __m512d low = quarter_sums(pair_sums(in[0], in[1]), pair_sums(in[2], in[3]));
    const __m512d high = quarter_sums(pair_sums(in[4], in[5]), pair_sums(in[6], in[7]));
    return {quarter_sums(low, high)};
}
/* The least of the lanes in mask (none NaN). */
inline double least_of(V8 a, int mask) { return _mm512_mask_reduce_min_pd((__mmask8)mask, a.v); }
#endif

} // namespace
} // namespace simd
} // namespace tovrane
#endif

#if TOVRANE_X86
namespace tovrane {
namespace simd {
namespace {

/* Entries i .. i+w-1 of rows c[0] .. c[w-1], transposed: e[k] lane t is
 * c[t][i + k]. */
template <class V> inline void transpose(const double *const *c, size_t i, V e[V::width])
{
    V rows[V::width];
    TOVRANE_UNROLL
    for (int t = 0; t < V::width; t++)
        rows[t] = load(c[t] + i, V{});
    transpose(rows, e);
}

/* Lane t of the result is the sum of in[t]'s lanes, in no fixed order. */
template <class V> inline V lane_sums(const V in[V::width])
{
    V t[V::width];
    transpose(in, t);
    V s = t[0];
    for (int k = 1; k < V::width; k++)
        s = s + t[k];
    return s;
}
#if defined(__AVX2__)
inline V4 lane_sums(const V4 in[4])
{
    const __m256d ab = _mm256_hadd_pd(in[0].v, in[1].v), cd = _mm256_hadd_pd(in[2].v, in[3].v);
    return {_mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31))};
}
#endif

/* One bit a lane: where a equals b; where p[t] is present. */
template <class V> inline int lanes_equal(V a, V b) { return bits(equal(a, b)); }
template <class V> inline int present_lanes(const double *p, V) { return bits(ordered(load(p, V{}))); }

} // namespace
} // namespace simd
} // namespace tovrane
#endif


/* ---- locadj: the partners' lanes, the rounding-mode test and the fused
 * operations of the quotient correction ---- */
#if TOVRANE_X86
namespace tovrane {
namespace simd {
namespace {

/* Lanes across partners j. load_lanes: the first m (at most the width) of
 * the doubles at p, +0 in the other lanes; nothing past them is read.
 * store_lanes writes the first m. load_points: the coordinates of points
 * j .. j+m-1 (p = pos + 3j), one vector each of x, y and z; lanes past m
 * hold the point (0, 0, 0). */

/* SSE2: a remainder is one lane. */
inline V2 load_lanes(const double *p, size_t m, V2)
{
    return {m == 2 ? _mm_loadu_pd(p) : _mm_load_sd(p)};
}

inline void store_lanes(double *p, size_t m, V2 a)
{
    if (m == 2)
        _mm_storeu_pd(p, a.v);
    else
        _mm_store_sd(p, a.v);
}

inline void load_points(const double *p, size_t m, V2 &x, V2 &y, V2 &z)
{
    if (m == 2) {
        x = strided(p, 3, V2{});
        y = strided(p + 1, 3, V2{});
        z = strided(p + 2, 3, V2{});
        return;
    }
    x = {_mm_load_sd(p)};
    y = {_mm_load_sd(p + 1)};
    z = {_mm_load_sd(p + 2)};
}

#if defined(__AVX2__)
/* AVX2: masked loads and stores, set in the lanes below m. */
inline __m256i first_of4(ptrdiff_t m)
{
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(m), _mm256_set_epi64x(3, 2, 1, 0));
}

inline V4 load_lanes(const double *p, size_t m, V4)
{
    return {m == 4 ? _mm256_loadu_pd(p) : _mm256_maskload_pd(p, first_of4((ptrdiff_t)m))};
}

inline void store_lanes(double *p, size_t m, V4 a)
{
    if (m == 4)
        _mm256_storeu_pd(p, a.v);
    else
        _mm256_maskstore_pd(p, first_of4((ptrdiff_t)m), a.v);
}

inline void load_points(const double *p, size_t m, V4 &x, V4 &y, V4 &z)
{
    if (m == 4) {
        x = strided(p, 3, V4{});
        y = strided(p + 1, 3, V4{});
        z = strided(p + 2, 3, V4{});
        return;
    }
    const ptrdiff_t k = 3 * (ptrdiff_t)m;
    double b[12];
    _mm256_storeu_pd(b, _mm256_maskload_pd(p, first_of4(k)));
    _mm256_storeu_pd(b + 4, _mm256_maskload_pd(p + 4, first_of4(k - 4)));
    _mm256_storeu_pd(b + 8, _mm256_maskload_pd(p + 8, first_of4(k - 8)));
    x = strided(b, 3, V4{});
    y = strided(b + 1, 3, V4{});
    z = strided(b + 2, 3, V4{});
}
#endif

#if defined(__AVX512F__)
/* AVX-512F: masked loads and stores of the first m of eight lanes (none
 * for m <= 0). */
inline __mmask8 first_of(ptrdiff_t m) { return m >= 8 ? 0xff : m <= 0 ? 0 : (__mmask8)((1u << m) - 1); }

inline V8 load_lanes(const double *p, size_t m, V8)
{
    return load(p, first_lanes(m), V8{});
}

inline void store_lanes(double *p, size_t m, V8 a) { store(p, first_lanes(m), a); }

/* Three masked loads of the 3m doubles, split by two-source permutes. */
inline void load_points(const double *p, size_t m, V8 &x, V8 &y, V8 &z)
{
    const ptrdiff_t k = 3 * (ptrdiff_t)m;
    const __m512d a = _mm512_maskz_loadu_pd(first_of(k), p);
    const __m512d b = _mm512_maskz_loadu_pd(first_of(k - 8), p + 8);
    const __m512d c = _mm512_maskz_loadu_pd(first_of(k - 16), p + 16);
    /* Lane l of x is double 3l of a:b:c, of y 3l + 1, of z 3l + 2. */
    const __m512d xab = _mm512_permutex2var_pd(a, _mm512_set_epi64(0, 0, 15, 12, 9, 6, 3, 0), b);
    const __m512d yab = _mm512_permutex2var_pd(a, _mm512_set_epi64(0, 0, 0, 13, 10, 7, 4, 1), b);
    const __m512d zab = _mm512_permutex2var_pd(a, _mm512_set_epi64(0, 0, 0, 14, 11, 8, 5, 2), b);
    x = {_mm512_permutex2var_pd(xab, _mm512_set_epi64(13, 10, 5, 4, 3, 2, 1, 0), c)};
    y = {_mm512_permutex2var_pd(yab, _mm512_set_epi64(14, 11, 8, 4, 3, 2, 1, 0), c)};
    z = {_mm512_permutex2var_pd(zab, _mm512_set_epi64(15, 12, 9, 4, 3, 2, 1, 0), c)};
}
#endif

/* Whether the caller's SSE rounding mode (MXCSR bits 13-14) is to nearest. */
inline bool rounds_to_nearest() { return (_mm_getcsr() & 0x6000u) == 0; }

#if defined(__AVX2__)
inline V4 min(V4 a, V4 b) { return {_mm256_min_pd(a.v, b.v)}; }
inline bool all(V4 mask) { return _mm256_movemask_pd(mask.v) == 0xf; }
/* a*b + c and c - a*b, one rounding each: only for functions built with
 * FMA, never on an exact path (tests/shape/check_no_fma.sh). */
__attribute__((target("fma"))) inline V4 fused_mul_add(V4 a, V4 b, V4 c)
{
    return {_mm256_fmadd_pd(a.v, b.v, c.v)};
}
__attribute__((target("fma"))) inline V4 fused_neg_mul_add(V4 a, V4 b, V4 c)
{
    return {_mm256_fnmadd_pd(a.v, b.v, c.v)};
}
/* c - a*b in the lanes set in m, c as it is in the others. */
__attribute__((target("fma"))) inline V4 fused_neg_mul_add_where(int m, V4 a, V4 b, V4 c)
{
    return select(lanes_where(m, V4{}), fused_neg_mul_add(a, b, c), c);
}
/* Bit t: bit b of words[t], t < 4. */
inline int lanes_with_bit(const uint64_t *words, unsigned b, V4)
{
    const __m256i w = _mm256_loadu_si256((const __m256i *)words);
    return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_sll_epi64(w, _mm_cvtsi32_si128((int)(63 - b)))));
}
#endif

#if defined(__AVX512F__)
inline V8 min(V8 a, V8 b) { return {_mm512_maskz_min_pd((__mmask8)0xff, a.v, b.v)}; }
inline bool all(M8 mask) { return mask.m == 0xff; }
__attribute__((target("fma"))) inline V8 fused_mul_add(V8 a, V8 b, V8 c)
{
    return {_mm512_fmadd_pd(a.v, b.v, c.v)};
}
__attribute__((target("fma"))) inline V8 fused_neg_mul_add(V8 a, V8 b, V8 c)
{
    return {_mm512_fnmadd_pd(a.v, b.v, c.v)};
}
__attribute__((target("fma"))) inline V8 fused_neg_mul_add_where(int m, V8 a, V8 b, V8 c)
{
    return {_mm512_mask3_fnmadd_pd(a.v, b.v, c.v, (__mmask8)m)};
}
inline int lanes_with_bit(const uint64_t *words, unsigned b, V8)
{
    return (int)_mm512_test_epi64_mask(_mm512_loadu_si512(words), _mm512_set1_epi64((long long)((uint64_t)1 << b)));
}
#endif

} // namespace
} // namespace simd
} // namespace tovrane
#endif


/* ---- Test builds only: the eight-lane set on two AVX2 halves ----
 * With TOVRANE_EIGHT_LANES_ON_AVX2, a unit built for AVX2 gets V8 and M8
 * with the results of the AVX-512F forms above lane for lane (a masked
 * lane kept or zeroed as there), so that the eight-lane passes run, and are
 * checked, on CPUs without AVX-512. The shipped library never defines it. */
#if TOVRANE_X86 && defined(TOVRANE_EIGHT_LANES_ON_AVX2) && defined(__AVX2__) && !defined(__AVX512F__)
namespace tovrane {
namespace simd {
namespace {

struct V8 {
    __m256d lo, hi; /* lanes 0-3, 4-7 */
    static constexpr int width = 8;
};
struct M8 {
    unsigned m; /* bit t: lane t */
};

template <int Predicate> inline M8 compare(V8 a, V8 b)
{
    return {(unsigned)_mm256_movemask_pd(_mm256_cmp_pd(a.lo, b.lo, Predicate)) |
            (unsigned)_mm256_movemask_pd(_mm256_cmp_pd(a.hi, b.hi, Predicate)) << 4};
}

inline V8 load(const double *p, V8) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
inline V8 load_counts(const int32_t *p, V8)
{
    return {_mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i *)p)),
            _mm256_cvtepi32_pd(_mm_loadu_si128((const __m128i *)(p + 4)))};
}
inline void store(double *p, V8 a)
{
    _mm256_storeu_pd(p, a.lo);
    _mm256_storeu_pd(p + 4, a.hi);
}
inline V8 splat(double x, V8) { return {_mm256_set1_pd(x), _mm256_set1_pd(x)}; }
__attribute__((always_inline)) inline V8 in_register(V8 a)
{
    __asm__("" : "+x"(a.lo), "+x"(a.hi));
    return a;
}
inline V8 operator+(V8 a, V8 b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
inline V8 operator-(V8 a, V8 b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }
inline V8 operator*(V8 a, V8 b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
inline V8 operator/(V8 a, V8 b) { return {_mm256_div_pd(a.lo, b.lo), _mm256_div_pd(a.hi, b.hi)}; }
inline V8 sqrt(V8 a) { return {_mm256_sqrt_pd(a.lo), _mm256_sqrt_pd(a.hi)}; }
inline V8 abs(V8 a)
{
    const __m256d sign = _mm256_set1_pd(-0.0);
    return {_mm256_andnot_pd(sign, a.lo), _mm256_andnot_pd(sign, a.hi)};
}
inline M8 greater(V8 a, V8 b) { return compare<_CMP_GT_OQ>(a, b); }
inline M8 equal(V8 a, V8 b) { return compare<_CMP_EQ_OQ>(a, b); }
inline M8 ordered(V8 a) { return compare<_CMP_ORD_Q>(a, a); }
inline V8 select(M8 mask, V8 a, V8 b)
{
    return {_mm256_blendv_pd(b.lo, a.lo, lanes_of(mask.m)), _mm256_blendv_pd(b.hi, a.hi, lanes_of(mask.m >> 4))};
}
inline int bits(M8 mask) { return (int)(mask.m & 0xff); }
inline M8 first_lanes(size_t m) { return {m >= 8 ? 0xffu : (1u << m) - 1}; }
/* Masked lanes are neither read nor written; they load as +0. */
inline V8 load(const double *p, M8 lanes, V8)
{
    return {_mm256_maskload_pd(p, _mm256_castpd_si256(lanes_of(lanes.m))),
            _mm256_maskload_pd(p + 4, _mm256_castpd_si256(lanes_of(lanes.m >> 4)))};
}
inline void store(double *p, M8 lanes, V8 a)
{
    _mm256_maskstore_pd(p, _mm256_castpd_si256(lanes_of(lanes.m)), a.lo);
    _mm256_maskstore_pd(p + 4, _mm256_castpd_si256(lanes_of(lanes.m >> 4)), a.hi);
}
inline V8 gather(const double *const *c, size_t i, V8)
{
    return {_mm256_set_pd(c[3][i], c[2][i], c[1][i], c[0][i]), _mm256_set_pd(c[7][i], c[6][i], c[5][i], c[4][i])};
}
/* Four 4x4 transposes: out[c] lane t is in[t] lane c. */
inline void transpose(const V8 in[8], V8 out[8])
{
    TOVRANE_UNROLL
    for (int rows = 0; rows < 8; rows += 4)
        TOVRANE_UNROLL
        for (int half = 0; half < 2; half++) {
            V4 a[4], t[4];
            TOVRANE_UNROLL
            for (int i = 0; i < 4; i++)
                a[i] = {half ? in[rows + i].hi : in[rows + i].lo};
            transpose(a, t);
            TOVRANE_UNROLL
            for (int c = 0; c < 4; c++)
                (rows ? out[4 * half + c].hi : out[4 * half + c].lo) = t[c].v;
        }
}

/* A masked lane of the sum is kept as it is, as _mm512_mask_add_pd keeps it. */
inline M8 comparable(V8 a, V8 b) { return compare<_CMP_ORD_Q>(a, b); }
inline void add_where(V8 &sum, M8 mask, V8 term)
{
    const V8 added = sum + term;
    sum = select(mask, added, sum);
}
inline int lanes_not_below(V8 a, V8 b) { return bits(compare<_CMP_GE_OQ>(a, b)); }
inline int lanes_below(V8 a, V8 b) { return bits(compare<_CMP_LT_OQ>(a, b)); }
inline V8 lane_min(V8 a, V8 b) { return {_mm256_min_pd(a.lo, b.lo), _mm256_min_pd(a.hi, b.hi)}; }
inline V8 kept_sum(V8 d, V8 s) { return select(compare<_CMP_GE_OQ>(s, d), d, s); }
inline M8 lanes_where(int m, V8) { return {(unsigned)m & 0xffu}; }
inline V8 lane_sum(V8 a)
{
    const V4 s = lane_sum(V4{_mm256_add_pd(a.lo, a.hi)});
    return {s.v, s.v};
}
inline double lanes_total(V8 a) { return _mm256_cvtsd_f64(lane_sum(a).lo); }
inline V8 lane_sums(const V8 in[8])
{
    return {_mm256_set_pd(lanes_total(in[3]), lanes_total(in[2]), lanes_total(in[1]), lanes_total(in[0])),
            _mm256_set_pd(lanes_total(in[7]), lanes_total(in[6]), lanes_total(in[5]), lanes_total(in[4]))};
}
inline double least_of(V8 a, int mask)
{
    const V8 in = select(M8{(unsigned)mask}, a, splat(__builtin_inf(), V8{}));
    return least_of(V4{_mm256_min_pd(in.lo, in.hi)}, 15);
}
inline V8 min(V8 a, V8 b) { return lane_min(a, b); }
inline bool all(M8 mask) { return (mask.m & 0xff) == 0xff; }
__attribute__((target("fma"))) inline V8 fused_mul_add(V8 a, V8 b, V8 c)
{
    return {_mm256_fmadd_pd(a.lo, b.lo, c.lo), _mm256_fmadd_pd(a.hi, b.hi, c.hi)};
}
__attribute__((target("fma"))) inline V8 fused_neg_mul_add(V8 a, V8 b, V8 c)
{
    return {_mm256_fnmadd_pd(a.lo, b.lo, c.lo), _mm256_fnmadd_pd(a.hi, b.hi, c.hi)};
}
__attribute__((target("fma"))) inline V8 fused_neg_mul_add_where(int m, V8 a, V8 b, V8 c)
{
    return select(M8{(unsigned)m}, fused_neg_mul_add(a, b, c), c);
}
inline int lanes_with_bit(const uint64_t *words, unsigned b, V8)
{
    return lanes_with_bit(words, b, V4{}) | lanes_with_bit(words + 4, b, V4{}) << 4;
}

inline V8 load_lanes(const double *p, size_t m, V8) { return load(p, first_lanes(m), V8{}); }
inline void store_lanes(double *p, size_t m, V8 a) { store(p, first_lanes(m), a); }
inline void load_points(const double *p, size_t m, V8 &x, V8 &y, V8 &z)
{
    const ptrdiff_t k = 3 * (ptrdiff_t)m;
    alignas(32) double b[24];
    for (int q = 0; q < 6; q++)
        _mm256_store_pd(b + 4 * q, _mm256_maskload_pd(p + 4 * q, first_of4(k - 4 * q)));
    const double *const lane[8] = {b, b + 3, b + 6, b + 9, b + 12, b + 15, b + 18, b + 21};
    x = gather(lane, 0, V8{});
    y = gather(lane, 1, V8{});
    z = gather(lane, 2, V8{});
}

} // namespace
} // namespace simd
} // namespace tovrane
#endif

#endif
