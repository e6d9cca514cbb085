/*
 * locadj_kernel.h - private: the pair step of the layout, its potentials,
 * and the blocked pair pass that the SSE2, AVX2 and AVX-512 units
 * instantiate.
 */
#ifndef TOVRANE_LOCADJ_KERNEL_H
#define TOVRANE_LOCADJ_KERNEL_H

#include "kernels.h"
#include "platform_math.h"
#include "simd.h"

#include <type_traits>

namespace tovrane {

/* Each unit gets its own copy of what follows: the units are built for
 * different instruction sets, and a shared copy could run one unit's
 * instructions on behalf of another. */
namespace {

/* log(1 + x) with 1 + x rounded to a double first. Bound inside the
 * library: locadj never reaches log1p through the dynamic linker, so no
 * other log1p earlier in the lookup order can replace it. */
inline double naive_log1p(double x)
{
    const double t = 1.0 + x;
    return platform_log(t);
}

/* The component of the fallback direction of coincident points: 1.0/3.0
 * rounded to nearest, written out so that no rounding mode changes it. */
constexpr double third = 0x1.5555555555555p-2;

enum class Potential { log1p_linear, atan_linear, atan_squared };

/* The selection by type, made once per call: run(p) with p carrying the
 * potential as a constant (p.value). */
template <class Run> inline void with_potential(int type, Run run)
{
    if (type == 1)
        run(std::integral_constant<Potential, Potential::log1p_linear>{});
    else if (type == 2)
        run(std::integral_constant<Potential, Potential::atan_squared>{});
    else
        run(std::integral_constant<Potential, Potential::atan_linear>{});
}

template <Potential P> inline double potential(double v)
{
    return P == Potential::log1p_linear ? naive_log1p(v) : platform_atan(v);
}

/* The magnitude of a repelling pair from T/scale and D/scale: the potential
 * is called first with T/scale, then with D/scale. */
template <Potential P> inline double repulsion(double t_scaled, double d_scaled, double scale)
{
    const double ft = potential<P>(t_scaled);
    const double fd = potential<P>(d_scaled);
    return scale * (ft - fd);
}

/* The pair magnitude K of a pair at distance dist with target t. */
template <Potential P> inline double magnitude(double t, double dist, double scale)
{
    if (t > dist)
        return repulsion<P>(t / scale, dist / scale, scale);
    if (dist > t) {
        const double w = t / scale;
        return (t - dist) / ((P == Potential::atan_squared ? w * w : w) + 1.0);
    }
    return 0.0; /* T = D, or a NaN */
}

/* The displacement that pair (i, j) adds to point i (and subtracts from
 * point j), given the target and the difference vector i - j. */
template <Potential P>
inline void pair_terms(double t, double ex, double ey, double ez, double scale, double &px,
                       double &py, double &pz)
{
    const double dist = __builtin_sqrt((ex * ex + ey * ey) + ez * ez);
    const double k = magnitude<P>(t, dist, scale);
    /* L1 direction; a NaN norm takes the quotients, not the fallback. */
    const double s = (__builtin_fabs(ex) + __builtin_fabs(ey)) + __builtin_fabs(ez);
    double ux = third, uy = third, uz = third;
    if (s != 0.0) {
        ux = ex / s;
        uy = ey / s;
        uz = ez / s;
    }
    px = k * ux;
    py = k * uy;
    pz = k * uz;
}

template <Potential P>
inline void pair_step(size_t i, size_t j, size_t n, double scale, const double *target,
                      const double *pos, double *dx, double *dy, double *dz)
{
    double px, py, pz;
    pair_terms<P>(target[i * n + j], pos[3 * i] - pos[3 * j], pos[3 * i + 1] - pos[3 * j + 1],
                  pos[3 * i + 2] - pos[3 * j + 2], scale, px, py, pz);
    dx[i] += px;
    dx[j] -= px;
    dy[i] += py;
    dy[j] -= py;
    dz[i] += pz;
    dz[j] -= pz;
}

#if TOVRANE_X86

/* ---- Quotients by a shared divisor ---- */

/* The three direction components of a pair share the divisor S. Where the
 * caller rounds to nearest and the operands lie in the window below, they
 * are formed from one division, the reciprocal's, and a correction each,
 * with the correctly rounded quotient as result; elsewhere by division.
 *
 * Markstein's theorem (P. Markstein, IBM J. Res. Develop. 34(1), 1990;
 * Muller et al., Handbook of Floating-Point Arithmetic): in binary
 * precision p under round-to-nearest, if y is within half an ulp of 1/b,
 * q is a faithful approximation of a/b (less than one ulp from it), and no
 * underflow or overflow occurs, then r = a - b*q is exactly representable
 * (so fma(-q, b, a) is exact) and RN(q + r*y) = RN(a/b).
 *
 * The hypotheses, one by one:
 * - y = RN(1/b): a division, so within half an ulp.
 * - q faithful. RN(a*y) alone is not: its error reaches 1.5 ulps (an
 *   exhaustive search over the significands at precisions 6 to 9 finds it
 *   an ulp or more off, and r then inexact, for 26 to 1077 pairs). So
 *   q = RN(a*yh + RN(a*yl)) with yh = y and yl = RN(e*yh), e = 1 - b*yh,
 *   exact by FMA (|e| <= 2^-53 and a multiple of
 *   2^(exp b + exp yh - 104)). yh + yl = (1/b)(1 + d) with |d| < 2^-104,
 *   and RN(a*yl) adds less than 2^-105 relatively, so q is RN of a value
 *   within 2^-103 relatively of a/b: at most half an ulp plus that from
 *   a/b, which is faithful (next to a power of two the value rounds to it).
 * - No underflow or overflow, and nothing FTZ or DAZ could act on: with
 *   |a| and |b| both between 2^-450 and 2^450, y, q and a/b lie within
 *   2^-901 .. 2^901; the residual a - b*q is 0 or a multiple of
 *   2^(exp a - 106), so at least 2^-557; yl and e*yh are 0 or above
 *   2^-558, and a*yl is 0 or above 2^-1008 since |a*yl| is about
 *   |a/b|*|e| with |e| >= 2^-105 when not 0. All are normal (>= 2^-1022)
 *   and far below overflow. */
constexpr double window_lo = 0x1p-450, window_hi = 0x1p450;

#if defined(__AVX2__)
/* The functions that hold fused multiply-adds, and the pass they are
 * inlined into (a call per vector costs more than the divisions saved). */
#  define TOVRANE_CORRECTING __attribute__((target("fma")))

/* yh = RN(1/b) and yl = RN((1 - b*yh)*yh), with 1 - b*yh exact. */
template <class V> TOVRANE_CORRECTING inline void reciprocal_pair(V b, V &yh, V &yl)
{
    using namespace simd;
    const V one = splat(1.0, V{});
    yh = one / b;
    yl = fused_neg_mul_add(b, yh, one) * yh;
}

/* a/b from the reciprocal pair of b: the correction of Markstein's theorem
 * above, applied to a faithful first quotient. */
template <class V> TOVRANE_CORRECTING inline V corrected_quotient(V a, V b, V yh, V yl)
{
    using namespace simd;
    const V q = fused_mul_add(a, yh, a * yl);
    const V r = fused_neg_mul_add(q, b, a);
    return fused_mul_add(r, yh, q);
}

#else
#  define TOVRANE_CORRECTING
#endif

/* Which sets correct their quotients: those with FMA. The correction pays
 * where the divider bounds the pass; on AMD's faster dividers it costs
 * about what it saves (bench/README.md). */
template <class V> constexpr bool corrects_quotients = V::width >= 4;

/* A vector of pairs' directions: ex/s, ey/s and ez/s with
 * s = (|ex| + |ey|) + |ez|, the fallback where s is zero. Corrected (the
 * pass chosen where the set corrects and the caller rounds to nearest,
 * pair_pass_for): from the reciprocal pair of s, correctly rounded; a
 * vector with any lane outside the window (a zero, subnormal, huge,
 * infinite or NaN component or s) divides. */
template <class V, bool Corrected>
TOVRANE_CORRECTING inline void direction(V ex, V ey, V ez, V &ux, V &uy, V &uz)
{
    using namespace simd;
    const V ax = abs(ex), ay = abs(ey), az = abs(ez);
    const V s = (ax + ay) + az;
#if defined(__AVX2__)
    if constexpr (corrects_quotients<V> && Corrected) {
        /* |ex|, |ey|, |ez| <= s, so s bounds them above; a NaN s fails. A
         * vector inside has s > 2^-450: no lane takes the fallback. */
        const V lo = splat(window_lo, V{}), hi = splat(window_hi, V{});
        if (all(greater(hi, s)) && all(greater(min(min(ax, ay), az), lo))) {
            V yh, yl;
            reciprocal_pair(s, yh, yl);
            ux = corrected_quotient(ex, s, yh, yl);
            uy = corrected_quotient(ey, s, yh, yl);
            uz = corrected_quotient(ez, s, yh, yl);
            return;
        }
    }
#endif
    const auto coincide = equal(s, splat(0.0, V{}));
    const V fallback = splat(third, V{});
    ux = select(coincide, fallback, ex / s);
    uy = select(coincide, fallback, ey / s);
    uz = select(coincide, fallback, ez / s);
}

/* ---- The blocked pair pass ---- */

/* Rows i whose sums stay in registers: eight for the wider vectors (two
 * square blocks of four lanes, or one of eight), two pairs for SSE2. Eight
 * rows share each load of the partners and their sums' stores. */
template <class V> constexpr size_t carried_rows = V::width < 4 ? 4 : 8;
/* Partners j between the potential calls for R carried rows: a multiple of
 * every width that carries R rows, one bit each in 64, and few enough that
 * a sweep's Deferred terms (6 R sweep doubles, 3 KB and the bits) keep the
 * pass within its stack. A single row takes 64 too: each sweep's change
 * between vector code and calls costs as much as a few pairs. */
template <size_t R> constexpr size_t sweep = 64 / R;
/* How far ahead of a sweep its rows' targets are fetched, in partners. The
 * potential calls between sweeps leave the hardware's prefetcher behind:
 * without this, the mixed pass spent over a quarter of its own time (the
 * calls apart) waiting for the target rows. */
constexpr size_t ahead = 64;

/* A sweep's terms, kept while a repelling pair waits for its potential:
 * magnitude k (attracting pairs' for now), direction u, and for repelling
 * pairs T/scale and D/scale, with which pairs those are. */
template <size_t R> struct Deferred {
    double k[R][sweep<R>], ux[R][sweep<R>], uy[R][sweep<R>], uz[R][sweep<R>], ts[R][sweep<R>], ds[R][sweep<R>];
    uint64_t repelling[R]; /* bit t: pair (i0 + r, j0 + t) repels */
};
static_assert(sizeof(Deferred<1>) <= 3136 && sizeof(Deferred<4>) <= 3136 && sizeof(Deferred<8>) <= 3136,
              "a sweep's terms fit the pass's share of the stack");

/* The repelling pairs' magnitudes of a sweep: the potential called from
 * scalar code, T/scale first, then D/scale. Out of line, so that the pass
 * reloads its vector constants once a sweep rather than once a call. */
template <Potential P, size_t R> __attribute__((noinline)) void call_potentials(Deferred<R> &d, double scale)
{
    for (size_t r = 0; r < R; r++)
        for (uint64_t left = d.repelling[r]; left; left &= left - 1) {
            const size_t t = (size_t)lowest_bit(left);
            d.k[r][t] = repulsion<P>(d.ts[r][t], d.ds[r][t], scale);
        }
}

/* The carried rows' accumulators: one lane a row, rows in groups of the
 * width; a single row keeps scalars. */
template <class V, size_t R> struct RowSums {
    static constexpr size_t w = V::width, groups = R % w == 0 ? R / w : 0;
    V x[groups ? groups : 1], y[groups ? groups : 1], z[groups ? groups : 1];
    double sx[R], sy[R], sz[R];
};

/* Adds the products of partners j .. j+m-1 to the carried rows' sums and
 * subtracts them from the partners'. Both keep the order of the plain pass,
 * which is what makes the blocked pass exact: a row's sum takes its partners
 * in ascending j (lane l of the transposed block is partner j+l, added in
 * turn), and a partner's sum takes the rows in ascending i. */
template <class V, size_t R>
inline void apply(const V *k, const V *ux, const V *uy, const V *uz, size_t j, size_t m,
                  RowSums<V, R> &sums, double *dx, double *dy, double *dz)
{
    constexpr size_t w = V::width, groups = RowSums<V, R>::groups;
    V xv = load_lanes(dx + j, m, V{}), yv = load_lanes(dy + j, m, V{}), zv = load_lanes(dz + j, m, V{});
    V px[R], py[R], pz[R];
    for (size_t r = 0; r < R; r++) {
        px[r] = k[r] * ux[r];
        py[r] = k[r] * uy[r];
        pz[r] = k[r] * uz[r];
        xv = xv - px[r];
        yv = yv - py[r];
        zv = zv - pz[r];
    }
    store_lanes(dx + j, m, xv);
    store_lanes(dy + j, m, yv);
    store_lanes(dz + j, m, zv);
    if (groups) {
        for (size_t g = 0; g < groups; g++) {
            V tx[w], ty[w], tz[w];
            simd::transpose(px + g * w, tx);
            simd::transpose(py + g * w, ty);
            simd::transpose(pz + g * w, tz);
            for (size_t l = 0; l < m; l++) {
                sums.x[g] = sums.x[g] + tx[l];
                sums.y[g] = sums.y[g] + ty[l];
                sums.z[g] = sums.z[g] + tz[l];
            }
        }
        return;
    }
    for (size_t r = 0; r < R; r++) {
        double lx[w], ly[w], lz[w];
        store(lx, px[r]);
        store(ly, py[r]);
        store(lz, pz[r]);
        for (size_t l = 0; l < m; l++) {
            sums.sx[r] += lx[l];
            sums.sy[r] += ly[l];
            sums.sz[r] += lz[l];
        }
    }
}

/* Lane bits, clear only where T > sqrt(D2) is false whatever the root's
 * rounding: a lane with T <= 2^500 and RND(RND(RND(T*T) * c) + 2^-1000) <= D2,
 * c = 1 + 2^-48, has T*T <= D2 (each rounding, in any mode, with FTZ, loses
 * at most 2^-52 relatively and 2^-1022 absolutely, which c and the added
 * 2^-1000 cover; T <= 2^500 keeps T*T far from overflow), so T <= sqrt(D2)
 * and T is at most the root rounded either way. NaNs give false, as T > dist
 * does; DAZ reads a subnormal T or D2 as zero in both tests alike. */
template <class V> inline int may_exceed_root(V t, V d2)
{
    using namespace simd;
    const V widened = (t * t) * splat(0x1.000000000001p+0, V{}) + splat(0x1p-1000, V{});
    return bits(greater(widened, d2)) | bits(greater(t, splat(0x1p500, V{})));
}

/* Bit r for each row i0 + r of the block that repels one of the block's
 * later rows: the pair's distance formed as the pass forms it, and T > D. */
template <size_t R> unsigned rows_repelling_within(size_t i0, size_t n, const double *target, const double *pos)
{
    unsigned rows = 0;
    for (size_t a = i0; a < i0 + R; a++)
        for (size_t b = a + 1; b < i0 + R; b++) {
            const double ex = pos[3 * a] - pos[3 * b], ey = pos[3 * a + 1] - pos[3 * b + 1],
                         ez = pos[3 * a + 2] - pos[3 * b + 2];
            if (target[a * n + b] > __builtin_sqrt((ex * ex + ey * ey) + ez * ez))
                rows |= 1u << (a - i0);
        }
    return rows;
}

/* Whether more than one of rows i0 .. i0+R-1 repels: those in `rows`, and
 * those with a repelling pair (i, j), j >= j_from. */
template <class V, size_t R>
bool rows_repelling_apart(size_t i0, size_t j_from, unsigned rows, size_t n, const double *target,
                          const double *pos)
{
    using namespace simd;
    constexpr size_t w = V::width;
    for (size_t j = j_from; j < n; j += w) {
        if (rows & (rows - 1))
            return true;
        const size_t m = n - j < w ? n - j : w;
        const int valid = (int)((1u << m) - 1);
        V xj, yj, zj;
        load_points(pos + 3 * j, m, xj, yj, zj);
        for (size_t r = 0; r < R; r++) {
            const double *pi = pos + 3 * (i0 + r);
            const V ex = splat(pi[0], V{}) - xj, ey = splat(pi[1], V{}) - yj, ez = splat(pi[2], V{}) - zj;
            const V d2 = (ex * ex + ey * ey) + ez * ez;
            const V t = load_lanes(target + (i0 + r) * n + j, m, V{});
            if (!(may_exceed_root(t, d2) & valid))
                continue;
            if (bits(greater(t, sqrt(d2))) & valid)
                rows |= 1u << r;
        }
    }
    return (rows & (rows - 1)) != 0;
}

/* Rows i0 .. i0+R-1 against every partner j >= j_from (at least i0+R),
 * after the pairs among the rows themselves and their pairs with partners
 * below j_from. Each vector of partners is loaded once for all R rows. A
 * sweep with no repelling pair is applied vector by vector as it is
 * computed; from its first repelling pair on, its terms wait in a Deferred
 * until the potential has been called, with no vector value live across the
 * calls.
 *
 * Unless `checked` says that at most one of the rows repels, the first
 * repelling vector makes the pass look at the partners left: if more than
 * one row repels among them, it stops there, before any potential call,
 * with the rows' sums stored, and returns that partner, from which the
 * rows go on one at a time. Otherwise it returns n. Out of line, called
 * once a block of rows: the functions that hold fused multiply-adds keep
 * their own names (tests/shape/check_no_fma.sh). */
template <class V, Potential P, size_t R, bool Corrected>
__attribute__((noinline)) TOVRANE_CORRECTING size_t
carried_rows_pass(size_t i0, size_t j_from, bool checked, size_t n, double scale, const double *target,
                  const double *pos, double *dx, double *dy, double *dz)
{
    using namespace simd;
    constexpr size_t w = V::width, groups = RowSums<V, R>::groups;
    RowSums<V, R> sums;
    for (size_t g = 0; g < groups; g++) {
        sums.x[g] = load(dx + i0 + g * w, V{});
        sums.y[g] = load(dy + i0 + g * w, V{});
        sums.z[g] = load(dz + i0 + g * w, V{});
    }
    const double *trow[R];
    for (size_t r = 0; r < R; r++) {
        sums.sx[r] = dx[i0 + r];
        sums.sy[r] = dy[i0 + r];
        sums.sz[r] = dz[i0 + r];
        trow[r] = target + (i0 + r) * n;
    }
    const double *pi = pos + 3 * i0;

    size_t stop = n; /* where the rows go on one at a time */
    for (size_t j0 = j_from; j0 < n; j0 += sweep<R>) {
        const size_t len = n - j0 < sweep<R> ? n - j0 : sweep<R>;
        for (size_t r = 0; r < R; r++)
            for (size_t c = j0 + ahead; c < j0 + ahead + sweep<R>; c += 8) {
                const size_t below = i0 + R + r; /* read after row i0 + r, from its first partner on */
                if (c < n)
                    __builtin_prefetch(trow[r] + c);
                else if (below + 1 + (c - n) < n)
                    __builtin_prefetch(target + below * n + below + 1 + (c - n));
            }
        size_t applied = 0; /* partners of the sweep already added */
        bool deferring = false;
        Deferred<R> d;
        for (size_t r = 0; r < R; r++)
            d.repelling[r] = 0;
        for (size_t t = 0; t < len; t += w) {
            const size_t j = j0 + t, m = len - t < w ? len - t : w;
            const int valid = (int)((1u << m) - 1);
            const V sc = splat(scale, V{}), one = splat(1.0, V{}), zero = splat(0.0, V{});
            V xj, yj, zj;
            load_points(pos + 3 * j, m, xj, yj, zj);
            V k[R], ux[R], uy[R], uz[R];
            int repelling_here = 0;
#pragma GCC unroll 8
            for (size_t r = 0; r < R; r++) {
                const V tvr = load_lanes(trow[r] + j, m, V{});
                const V ex = splat(pi[3 * r], V{}) - xj, ey = splat(pi[3 * r + 1], V{}) - yj,
                        ez = splat(pi[3 * r + 2], V{}) - zj;
                const V distr = sqrt((ex * ex + ey * ey) + ez * ez);
                const V tsv = tvr / sc;
                const auto attract = greater(distr, tvr);
                const int repel = bits(greater(tvr, distr)) & valid;
                /* One division a pair: the attracting magnitude, or D/scale
                 * for the potential. */
                const V damp = P == Potential::atan_squared ? tsv * tsv : tsv;
                const V q = select(attract, tvr - distr, distr) / select(attract, damp + one, sc);
                k[r] = select(attract, q, zero);
                direction<V, Corrected>(ex, ey, ez, ux[r], uy[r], uz[r]);
                if (repel) {
                    store(d.ts[r] + t, tsv);
                    store(d.ds[r] + t, q);
                    d.repelling[r] |= (uint64_t)repel << t;
                }
                repelling_here |= repel;
            }
            if (!deferring && !repelling_here) {
                apply<V, R>(k, ux, uy, uz, j, m, sums, dx, dy, dz);
                applied = t + m;
                continue;
            }
            if (!checked) {
                if (rows_repelling_apart<V, R>(i0, j, 0, n, target, pos)) {
                    stop = j;
                    break;
                }
                checked = true;
            }
            deferring = true;
            for (size_t r = 0; r < R; r++) {
                store(d.k[r] + t, k[r]);
                store(d.ux[r] + t, ux[r]);
                store(d.uy[r] + t, uy[r]);
                store(d.uz[r] + t, uz[r]);
            }
        }
        if (stop < n)
            break;
        if (!deferring)
            continue;
        call_potentials<P>(d, scale);
        for (size_t t = applied; t < len; t += w) {
            const size_t m = len - t < w ? len - t : w;
            V k[R], ux[R], uy[R], uz[R];
            for (size_t r = 0; r < R; r++) {
                k[r] = load(d.k[r] + t, V{});
                ux[r] = load(d.ux[r] + t, V{});
                uy[r] = load(d.uy[r] + t, V{});
                uz[r] = load(d.uz[r] + t, V{});
            }
            apply<V, R>(k, ux, uy, uz, j0 + t, m, sums, dx, dy, dz);
        }
    }
    for (size_t g = 0; g < groups; g++) {
        store(dx + i0 + g * w, sums.x[g]);
        store(dy + i0 + g * w, sums.y[g]);
        store(dz + i0 + g * w, sums.z[g]);
    }
    if (groups == 0)
        for (size_t r = 0; r < R; r++) {
            dx[i0 + r] = sums.sx[r];
            dy[i0 + r] = sums.sy[r];
            dz[i0 + r] = sums.sz[r];
        }
    return stop;
}

/* The pair pass, carried_rows<V> rows at a time. It equals the plain pass bit
 * for bit because every accumulator element receives its contributions in
 * the plain pass's order: a row's element takes the pairs with lower rows
 * first (earlier blocks, then the pairs among its own block, in order), then
 * its own pairs in ascending j; a partner's element takes the rows in
 * ascending i. Rows left over at the end go one at a time.
 *
 * The potential is called once per repelling pair in ascending (i, j)
 * order, which a host sees through an interposed log or atan and through
 * errno. The carried rows' sweeps call it partner sweep by sweep, rows
 * interleaved, and the pairs among the block's rows come first, which is
 * that order only while at most one of the rows repels. So a block whose
 * rows repel apart goes one row at a time: from its start where that shows
 * among its own pairs, or from the partner where the carried pass finds it,
 * which is before any call of the block. */
template <class V, Potential P, bool Corrected>
void pair_pass_blocked(size_t n, double scale, const double *target, const double *pos, double *dx, double *dy,
                       double *dz)
{
    size_t i0 = 0;
    constexpr size_t rows = carried_rows<V>;
    for (; i0 + rows <= n; i0 += rows) {
        /* The next block's own pairs start its target rows: fetched while this block runs. */
        for (size_t r = 0; r < rows && i0 + rows + r < n; r++)
            for (size_t c = i0 + rows + r; c < n && c < i0 + 3 * rows + 8; c += 8)
                __builtin_prefetch(target + (i0 + rows + r) * n + c);
        const unsigned within = rows_repelling_within<rows>(i0, n, target, pos);
        size_t from = i0 + 1; /* where the rows go one at a time */
        if (!within || !rows_repelling_apart<V, rows>(i0, i0 + rows, within, n, target, pos)) {
            for (size_t a = i0; a < i0 + rows; a++)
                for (size_t b = a + 1; b < i0 + rows; b++)
                    pair_step<P>(a, b, n, scale, target, pos, dx, dy, dz);
            from = carried_rows_pass<V, P, rows, Corrected>(i0, i0 + rows, within != 0, n, scale, target, pos,
                                                            dx, dy, dz);
        }
        for (size_t i = i0; from < n && i < i0 + rows; i++)
            carried_rows_pass<V, P, 1, Corrected>(i, from > i + 1 ? from : i + 1, true, n, scale, target, pos,
                                                  dx, dy, dz);
    }
    for (; i0 + 1 < n; i0++)
        carried_rows_pass<V, P, 1, Corrected>(i0, i0 + 1, true, n, scale, target, pos, dx, dy, dz);
}

/* The blocked pass for one vector type, with the potential that type
 * selects, and corrected quotients where the set has them and the caller
 * rounds to nearest (the mode read once a call). Each form is a pass of its
 * own: a flag tested in the loop cost 5% on attraction. */
template <class V>
void pair_pass_for(int type, size_t n, double scale, const double *target, const double *pos, double *dx,
                   double *dy, double *dz)
{
    with_potential(type, [&](auto p) {
        constexpr Potential P = decltype(p)::value;
        if constexpr (corrects_quotients<V>)
            if (simd::rounds_to_nearest())
                return pair_pass_blocked<V, P, true>(n, scale, target, pos, dx, dy, dz);
        pair_pass_blocked<V, P, false>(n, scale, target, pos, dx, dy, dz);
    });
}

#endif

} // namespace

void pair_pass_sse2(int type, size_t n, double scale, const double *target, const double *pos,
                    double *dx, double *dy, double *dz);
void pair_pass_avx2(int type, size_t n, double scale, const double *target, const double *pos,
                    double *dx, double *dy, double *dz);
void pair_pass_avx512(int type, size_t n, double scale, const double *target, const double *pos,
                      double *dx, double *dy, double *dz);

} // namespace tovrane

#endif
