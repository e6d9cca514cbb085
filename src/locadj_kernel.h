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

constexpr size_t pass_rows = 4; /* rows i carried at once */
constexpr size_t pass_chunk = 64; /* partners j computed at once */

/* The displacements of pairs (i, j0 .. j0+len-1), lanes across j, in three
 * sweeps: the vector terms (distance, direction, attracting magnitude);
 * then the repelling magnitudes from the scalar potential, in j order, with
 * no vector value live across the calls; then the products. */
template <class V, Potential P>
void row_terms(size_t i, size_t j0, size_t len, size_t n, double scale, const double *target,
               const double *pos, double *px, double *py, double *pz)
{
    using namespace simd;
    constexpr size_t w = V::width;
    const size_t vector_len = len - len % w;
    alignas(32) double k[pass_chunk], ts[pass_chunk], ds[pass_chunk];
    unsigned repelling_lanes[pass_chunk]; /* in j order, gathered without a branch */
    size_t nrepel = 0;

    const V xi = splat(pos[3 * i], V{}), yi = splat(pos[3 * i + 1], V{}), zi = splat(pos[3 * i + 2], V{});
    const V sc = splat(scale, V{}), one = splat(1.0, V{}), zero = splat(0.0, V{}), fallback = splat(third, V{});
    for (size_t t = 0; t < vector_len; t += w) {
        const size_t j = j0 + t;
        const double *pj = pos + 3 * j;
        const V tv = load(target + i * n + j, V{});
        const V ex = xi - strided(pj, 3, V{}), ey = yi - strided(pj + 1, 3, V{}),
                ez = zi - strided(pj + 2, 3, V{});
        const V dist = sqrt((ex * ex + ey * ey) + ez * ez);
        const V tsv = tv / sc;
        const V attract = greater(dist, tv);
        const int repelling = bits(greater(tv, dist));
        V kv = zero;
        if (bits(attract)) {
            const V damp = P == Potential::atan_squared ? tsv * tsv : tsv;
            kv = select(attract, (tv - dist) / (damp + one), zero);
        }
        store(k + t, kv);
        if (repelling) {
            store(ts + t, tsv);
            store(ds + t, dist / sc);
            for (size_t l = 0; l < w; l++) {
                repelling_lanes[nrepel] = (unsigned)(t + l);
                nrepel += (size_t)(repelling >> l & 1);
            }
        }
        const V s = (abs(ex) + abs(ey)) + abs(ez);
        const V coincide = equal(s, zero);
        store(px + t, select(coincide, fallback, ex / s)); /* directions for now */
        store(py + t, select(coincide, fallback, ey / s));
        store(pz + t, select(coincide, fallback, ez / s));
    }
    for (size_t r = 0; r < nrepel; r++) {
        const size_t t = repelling_lanes[r];
        k[t] = repulsion<P>(ts[t], ds[t], scale);
    }
    for (size_t t = 0; t < vector_len; t += w) {
        const V kv = load(k + t, V{});
        store(px + t, kv * load(px + t, V{}));
        store(py + t, kv * load(py + t, V{}));
        store(pz + t, kv * load(pz + t, V{}));
    }
    for (size_t t = vector_len; t < len; t++) {
        const size_t j = j0 + t;
        pair_terms<P>(target[i * n + j], pos[3 * i] - pos[3 * j], pos[3 * i + 1] - pos[3 * j + 1],
                      pos[3 * i + 2] - pos[3 * j + 2], scale, px[t], py[t], pz[t]);
    }
}

/* The pair pass, pass_rows rows i at a time. Every accumulator element
 * receives its contributions in the order of the straightforward pass:
 * first the pairs among the block's own rows, in order; then, chunk by
 * chunk of j, each row's chain dx[i] += ... in j order (several rows'
 * chains in flight at once), and each dx[j] -= ... in row order. */
template <class V, Potential P>
void pair_pass_blocked(size_t n, double scale, const double *target, const double *pos,
                       double *dx, double *dy, double *dz)
{
    for (size_t i0 = 0; i0 + 1 < n; i0 += pass_rows) {
        const size_t rows = n - i0 < pass_rows ? n - i0 : pass_rows;
        for (size_t a = i0; a < i0 + rows; a++)
            for (size_t b = a + 1; b < i0 + rows; b++)
                pair_step<P>(a, b, n, scale, target, pos, dx, dy, dz);

        for (size_t j0 = i0 + rows; j0 < n; j0 += pass_chunk) {
            const size_t len = n - j0 < pass_chunk ? n - j0 : pass_chunk;
            alignas(32) double px[pass_rows][pass_chunk], py[pass_rows][pass_chunk],
                pz[pass_rows][pass_chunk];
            for (size_t r = 0; r < rows; r++)
                row_terms<V, P>(i0 + r, j0, len, n, scale, target, pos, px[r], py[r], pz[r]);
            for (size_t t = 0; t < len; t++)
                for (size_t r = 0; r < rows; r++) {
                    dx[i0 + r] += px[r][t];
                    dy[i0 + r] += py[r][t];
                    dz[i0 + r] += pz[r][t];
                }
            for (size_t r = 0; r < rows; r++)
                for (size_t t = 0; t < len; t++) {
                    dx[j0 + t] -= px[r][t];
                    dy[j0 + t] -= py[r][t];
                    dz[j0 + t] -= pz[r][t];
                }
        }
    }
}

/* The blocked pass for one vector type, with the potential that type selects. */
template <class V>
void pair_pass_for(int type, size_t n, double scale, const double *target, const double *pos,
                   double *dx, double *dy, double *dz)
{
    with_potential(type, [&](auto p) {
        pair_pass_blocked<V, decltype(p)::value>(n, scale, target, pos, dx, dy, dz);
    });
}

#endif

void pair_pass_sse2(int type, size_t n, double scale, const double *target, const double *pos,
                    double *dx, double *dy, double *dz);
void pair_pass_avx2(int type, size_t n, double scale, const double *target, const double *pos,
                    double *dx, double *dy, double *dz);
void pair_pass_avx512(int type, size_t n, double scale, const double *target, const double *pos,
                      double *dx, double *dy, double *dz);

} // namespace tovrane

#endif
