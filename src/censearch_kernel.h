/*
 * censearch_kernel.h - private: the decisions of a censearch row, shared by
 * every path, and the blocked pass that the per-ISA units instantiate.
 *
 * What makes the blocked pass give the plain pass's bits:
 *  - each lane's D and S are summed term for term in entry order, a
 *    missing pair adding +0, which leaves a sum's bits unchanged
 *    (tile_sums, measure_pairs);
 *  - m is known before any sum: the row's present count less the entries
 *    where only the centre is missing (prepare_block);
 *  - a partial sum of squares never exceeds the whole in any rounding mode
 *    (with DAZ too: a zeroed subnormal input only lowers it), and division
 *    and root are monotone, so a lane whose partial sum or quotient is not
 *    below the best's cannot be strictly closer (row_lost);
 *  - with no NaN distance the scan ends at the first lane of least
 *    distance, so a lane whose partial distance is strictly above a
 *    distance measured exactly, the seed's, cannot be the winner wherever
 *    it lies (row_lost, measure_seeds); NaN distances come only from
 *    infinities, and a NaN partial sum stops nothing;
 *  - the lanes of a block are taken in index order, only when strictly
 *    closer, which ends at the first lane of least distance (decide_block,
 *    take_if_closer);
 *  - a NaN distance never wins and a NaN best is never displaced
 *    (take_if_closer, prepare_block);
 *  - a lane whose lower bound, margin taken off, is strictly above a
 *    distance measured exactly cannot be the winner, and the bound is
 *    used only where no NaN distance can occur (bound_block, which
 *    derives the margin; bound_tile);
 *  - a seed's sums, measured once, are the sums a later measurement of
 *    the same pair would give (measure_survivors);
 *  - a row's current centre whose bound is strictly above its seed's
 *    distance cannot be the winner even though the scan takes it first,
 *    and is not measured (settle_deferred);
 *  - where the centres have no missing entry, m is the row's present count
 *    for every pair and the distance over those entries is a metric, so a
 *    row nearer its current centre than half that centre's distance to
 *    every other active centre, margin taken off, has no strictly closer
 *    candidate and leaves before the scan (build_apart, which derives the
 *    margin; pruned);
 *  - on rows short enough to go a row a lane, each lane is the plain pass
 *    for its row, and a centre is skipped only where a partial or whole
 *    sum shows that no lane can take it (short_rows_censearch,
 *    ShortGroup::offer, short_decide), or where the lower bound, margin
 *    taken off, closes it for every lane, the argument of the blocked
 *    pass's bound (short_bound);
 *  - on those rows, where every centre is complete and the active ones
 *    are few enough for one call of the bound, a row whose current
 *    centre's sums the bound encloses from above, with every other
 *    centre closed and the orientation settled by the sign of the dot
 *    product, keeps its centre with that code without being summed
 *    (short_bound's Own form, which derives it).
 *
 * Everything here has internal linkage: each unit is compiled with its own
 * instruction set, and no copy built for one set may stand in for another.
 */
#ifndef TOVRANE_CENSEARCH_KERNEL_H
#define TOVRANE_CENSEARCH_KERNEL_H

#include "sdists_kernel.h"

#include <stdint.h>
#include <type_traits>

/* The benchmarks' counting build tallies the work done (censearch_work.h). */
#if defined(TOVRANE_COUNT_WORK)
#  include "censearch_work.h"
#  define TOVRANE_COUNT(what, n) ::tovrane::count_work(::tovrane::what, (size_t)(n))
#else
#  define TOVRANE_COUNT(what, n) ((void)0)
#endif

namespace tovrane {
namespace {

/* ---- The decisions of one row, shared by every path ---- */

/* The running best of a row: its distance d = sqrt(v / m), with v the
 * smaller sum and m the comparable count. */
struct Best {
    double d = 0.0, quotient = 0.0, v = 0.0;
    int m = 0;
    bool have = false;
};

/* A candidate with code, sum v, count m, quotient q = v / m and distance
 * d = sqrt(q) is taken when there is no best yet or d is strictly
 * smaller; the comparison is false for a NaN on either side, so a NaN
 * never wins and a NaN best is never displaced. */
inline int take_if_closer(int j, int code, double v, int m, double q, double d, Best &best, int *assign,
                          int *sign)
{
    if (best.have && !(d < best.d))
        return 0;
    *assign = j;
    *sign = code;
    best = Best{d, q, v, m, true};
    return 1;
}

inline int offer(int j, Sums s, Best &best, int *assign, int *sign)
{
    double v;
    const int code = code_and_sum(s, &v);
    if (code == 0)
        return 0;
    const double q = v / (double)s.count;
    return take_if_closer(j, code, v, s.count, q, __builtin_sqrt(q), best, assign, sign);
}

/* The row's current centre, whatever its flag: keeps it as the running
 * best, or resets the row when they share no comparable entry. Returns 1
 * on a reset; *k becomes the row's assignment after this step. */
inline int settle_current(Sums s, int *k, Best &best, int *assign, int *sign)
{
    double v;
    const int code = code_and_sum(s, &v);
    *sign = code;
    if (code != 0) {
        const double q = v / (double)s.count;
        best = Best{__builtin_sqrt(q), q, v, s.count, true};
        return 0;
    }
    *assign = -1;
    *k = -1;
    return 1;
}

/* An assignment outside -1 .. ncen-1 names no centre we may read. It is
 * taken as a current centre that shares nothing with the row: the row is
 * reset (sign 0, change flag set) and scanned like any reset row. With
 * ncen <= 0 every assignment but -1 is outside. */
inline bool outside(int k, int ncen)
{
    return (unsigned)k + 1u > (unsigned)(ncen > 0 ? ncen : 0);
}

/* Keeps a compiler from turning a loop of stores into a call of memset,
 * which the library does not import. */
inline void no_memset() { __asm__("" ::: "memory"); }

/* Bits 0 .. n-1 set, 0 <= n <= 64: a word's worth of n entries. */
inline uint64_t low_bits(size_t n) { return n < 64 ? ((uint64_t)1 << n) - 1 : ~(uint64_t)0; }

inline int popcount64(uint64_t x)
{
#if defined(__POPCNT__)
    return __builtin_popcountll(x);
#else
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (int)((x * 0x0101010101010101ull) >> 56);
#endif
}

} // namespace

/* The blocked passes, one per kernel set: nrow, ncen and nvar all > 0. */
int censearch_sse2(int nrow, int ncen, int nvar, const double *data, const double *cen,
                   const int *active, int *assign, int *sign);
int censearch_avx2(int nrow, int ncen, int nvar, const double *data, const double *cen,
                   const int *active, int *assign, int *sign);
int censearch_avx512(int nrow, int ncen, int nvar, const double *data, const double *cen,
                     const int *active, int *assign, int *sign);

} // namespace tovrane

#if TOVRANE_X86
namespace tovrane {
namespace {

/* The least of the lanes in mask (none NaN). */
template <class V> inline double least_of(V a, int mask)
{
    alignas(64) double lane[V::width];
    simd::store(lane, a);
    double least = __builtin_inf(); /* with no lane in mask */
    for (int t = 0; t < V::width; t++)
        least = mask >> t & 1 && lane[t] < least ? lane[t] : least;
    return least;
}

/* ---- The blocked pass ----
 * Rows go in super-blocks of superblock_rows, the active centres in blocks
 * of one vector (lanes across centres), the entries in chunks that are
 * packed lane by lane once per super-block and block, so that a chunk of a
 * block is read from L1 by every row of the super-block. Each lane's D and
 * S are summed in entry order exactly as measure() sums them, chunk after
 * chunk; the rows of a tile share each centre load.
 *
 * Working storage: a BlockedPass on the stack, nothing allocated. The
 * library's frames in any export and kernel set stay within stack_budget
 * (a thread may have as little as 16 KB, and a first lazily bound call into
 * libm takes about 3 KB of it): the pass's fixed part is held to
 * pass_storage, which leaves the rest for the frames of its functions
 * (tests/stack_test.cpp measures them). */
constexpr size_t stack_budget = 6 * 1024;
constexpr size_t pass_storage = 4 * 1024;
constexpr int tile_rows = 4;
constexpr int check_entries = 16; /* the early stop looks every this many entries */
/* Rows of at most two check intervals are summed in full: a check there
 * costs more than the entries it may spare (on Zen 2, 50000x16x24 took
 * 11.4 ms checked at 16 entries and 10.2 without; 20000x8x64 3.46 ms with
 * its checks and 3.57 without). */
constexpr size_t stop_entries = 2 * check_entries;
constexpr int seed_entries = 8;   /* the shortest prefix that chooses a row's seed */
constexpr int dot_seed_entries = 16; /* the least of it where the filter runs (on Zen 2, 4000x64x256 took
                                        7.5 ms with 16, 7.8 with 12 or 32, 9.2 with 8) */
/* The lower bound is first judged at 64 entries; on shorter rows it cannot
 * stop early enough to pay for itself (measured on Zen 2: rows of 24
 * entries took half as long again), so they take the exact pass alone. */
constexpr int filter_entries = 96;
constexpr size_t head_entries = 64; /* the bound's first check */
static_assert(head_entries < (size_t)filter_entries, "every judged row reaches the first check");

/* Whether some entry of p[0 .. n) is an infinity. */
template <class V> inline bool has_infinity(const double *p, size_t n)
{
    using namespace simd;
    constexpr int w = V::width;
    const V inf = splat(__builtin_inf(), V{});
    int any = 0;
    size_t e = 0;
    for (; e + w <= n; e += w)
        any |= lanes_equal(abs(load(p + e, V{})), inf);
    for (; e < n; e++)
        any |= __builtin_fabs(p[e]) == __builtin_inf();
    return any != 0;
}

/* Bit e of the result is set where p[e] is present, e < n <= 64. */
template <class V> inline uint64_t present_bits(const double *p, int n)
{
    constexpr int w = V::width;
    uint64_t bits = 0;
    int e = 0;
    for (; e + w <= n; e += w)
        bits |= (uint64_t)present_lanes(p + e, V{}) << e;
    for (; e < n; e++)
        bits |= (uint64_t)(p[e] == p[e]) << e;
    return bits;
}

/* The entries from p to the next multiple of the vector's size, 0 where
 * p is on one (p a double's address). */
template <class V> inline size_t entries_to_boundary(const double *p)
{
    constexpr size_t bytes = sizeof(double) * V::width;
    const size_t off = (size_t)((uintptr_t)p % bytes);
    return off ? (bytes - off) / sizeof(double) : 0;
}

/* D and S of several pairs (x[t], y[t]) at once, lanes across pairs, with
 * the comparable count of each: the measurement of the rows' current
 * centres, which is never shortened. Unmasked, every entry is taken to be
 * present (count nvar): the same operations in the same order, with no
 * term dropped, so where no entry is missing the sums are the masked
 * ones, and where one is they come out NaN. */
template <class V, bool Masked = true>
inline void measure_pairs(size_t nvar, const double *const *x, const double *const *y, Sums *out, int npairs)
{
    using namespace simd;
    constexpr int w = V::width;
    const V zero = splat(0.0, V{}), one = splat(1.0, V{});
    V direct = zero, flipped = zero, count = zero;
    auto step = [&](V e, V r) {
        const V a = e - r, b = e + r;
        if (Masked) {
            const auto both = comparable(e, r);
            add_where(direct, both, a * a);
            add_where(flipped, both, b * b);
            add_where(count, both, one); /* exact: nvar < 2^53 */
        } else {
            direct = direct + a * a;
            flipped = flipped + b * b;
        }
    };
    size_t i = 0;
    /* The entries before x[0]'s first vector boundary one at a time, in
     * order, where every x shares its offset (nvar a multiple of w), so
     * that the transposes' loads (the y's too, where they share it) do not
     * split cache lines. */
    const size_t head = nvar >= 4 * w && nvar % w == 0 ? entries_to_boundary<V>(x[0]) : 0;
    for (; i < head; i++)
        step(gather(x, i, V{}), gather(y, i, V{}));
    for (; i + w <= nvar; i += w) {
        V e[w], r[w];
        transpose(x, i, e);
        transpose(y, i, r);
        TOVRANE_UNROLL
        for (int k = 0; k < w; k++)
            step(e[k], r[k]);
    }
    for (; i < nvar; i++)
        step(gather(x, i, V{}), gather(y, i, V{}));
    alignas(64) double dv[w], sv[w], cv[w];
    store(dv, direct);
    store(sv, flipped);
    store(cv, count);
    for (int t = 0; t < npairs; t++)
        out[t] = Sums{dv[t], sv[t], Masked ? (int)cv[t] : (int)nvar};
}

/* Out of line: the caller's frame holds neither width's transposed entries. */
template <class V, bool Masked>
__attribute__((noinline)) void measure_pairs_apart(size_t nvar, const double *const *x, const double *const *y, Sums *out,
                                                   int npairs)
{
    measure_pairs<V, Masked>(nvar, x, y, out, npairs);
}

/* measure_pairs for npairs pairs, in the narrowest vector that holds them
 * where that is half of V: the eight-lane set's super-blocks are of 4 rows,
 * so its current centres and most of its survivors come 4 pairs or fewer to
 * a batch. Each lane sums its own pair in the same order at any width, so
 * the sums are the same. Returns the lanes summed. */
template <class V, bool Masked = true>
inline int measure_few_pairs(size_t nvar, const double *const *x, const double *const *y, Sums *out, int npairs)
{
#if defined(__AVX2__)
    if constexpr (V::width == 8) {
        if (npairs <= 4) {
            measure_pairs_apart<simd::V4, Masked>(nvar, x, y, out, npairs);
            return 4;
        }
#  if defined(TOVRANE_EIGHT_LANES_ON_AVX2)
        /* The emulation's eight-lane transposes, two halves a vector, would
         * take its stack past the budget that its frames stand in for. */
        measure_pairs_apart<simd::V4, Masked>(nvar, x, y, out, 4);
        measure_pairs_apart<simd::V4, Masked>(nvar, x + 4, y + 4, out + 4, npairs - 4);
        return 8;
#  else
        measure_pairs_apart<V, Masked>(nvar, x, y, out, npairs);
        return 8;
#  endif
    }
#endif
    measure_pairs<V, Masked>(nvar, x, y, out, npairs);
    return V::width;
}

/* The entries [i, i + n) of N rows against the packed chunk c (entry e of
 * the chunk at c[e * width]). Masked: some entry of a row or centre may be
 * missing; a masked term is dropped, so a lane's sums are measure()'s term
 * for term. They are NaN exactly where measure()'s are (infinities on both
 * sides of an entry: equal signs make D NaN, opposite signs S), and a NaN
 * is a NaN to every decision, so no pair is measured again. */
template <class V, bool Masked, int N>
inline void tile_sums(const double *c, const double *const *rows, size_t i, int n, double *const *direct,
                      double *const *flipped)
{
    using namespace simd;
    constexpr int w = V::width;
    V d[N], s[N];
    const double *r[N];
    for (int q = 0; q < N; q++) {
        d[q] = load(direct[q], V{});
        s[q] = load(flipped[q], V{});
        r[q] = rows[q] + i;
    }
    for (int e = 0; e < n; e++) {
        const V ce = load(c + (size_t)e * w, V{});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 4
#endif
        for (int q = 0; q < N; q++) {
            const V yv = splat(r[q][e], V{});
            const V a = ce - yv, b = ce + yv;
            if (Masked) {
                const auto both = comparable(ce, yv);
                add_where(d[q], both, a * a);
                add_where(s[q], both, b * b);
            } else {
                d[q] = d[q] + a * a;
                s[q] = s[q] + b * b;
            }
        }
    }
    for (int q = 0; q < N; q++) {
        store(direct[q], d[q]);
        store(flipped[q], s[q]);
    }
}

/* Each row's sums are read from and written back to its w lanes in
 * direct[q] and flipped[q], where they stay between chunks. */
template <class V, bool Masked>
inline void tile_sums(int nrows, const double *c, const double *const *rows, size_t i, int n,
                      double *const *direct, double *const *flipped)
{
    static_assert(tile_rows == 4, "up to four rows a tile");
    switch (nrows) {
    case 4: tile_sums<V, Masked, 4>(c, rows, i, n, direct, flipped); break;
    case 3: tile_sums<V, Masked, 3>(c, rows, i, n, direct, flipped); break;
    case 2: tile_sums<V, Masked, 2>(c, rows, i, n, direct, flipped); break;
    default: tile_sums<V, Masked, 1>(c, rows, i, n, direct, flipped); break;
    }
}

/* ---- The lower bound ----
 * For a row x and a centre c, both complete, min(D, S) = X + C - 2|P|
 * exactly, with X = sum x^2, C = sum c^2 and P = sum x c; over a prefix of
 * the entries it is no more than over all of them (D and S only grow).
 * bound_pair adds to P (lanes across the block's centres) and to X, for N
 * rows over the entries [i, i + n). It reads rows and centres where they
 * lie, lanes across entries, and sums each pair's lanes once at the end,
 * so no centre is packed. Only the filter's decisions and the choice of
 * seeds depend on these sums, never a result, so they are fused and in any
 * order; the margin (bound_block) holds for every order and rounding.
 * bound_step, bound_pair, bound_group, bound_rows, bound_tile and
 * fused_mul_add are the only functions of the pass built with FMA (the list in
 * tests/shape/check_no_fma.sh); bound_tile stays out of line so that no
 * exact sum is compiled with it. */
/* Whether the first rows of a tile also sum the centres' squares, C
 * (bound_tile): their centre loads are then shared. The eight-lane
 * emulation keeps them apart (centre_squares): eight more accumulators of
 * two halves each would take its frames past those of the set they stand
 * in for. So does 32-bit x86, whose eight vector registers would spill
 * them (MinGW: a 1664-byte frame). */
#if defined(TOVRANE_EIGHT_LANES_ON_AVX2)
constexpr bool centres_in_tile = false;
#else
constexpr bool centres_in_tile = sizeof(void *) == 8;
#endif

/* One step of bound_pair: the entries [e, e + w) of its rows against the
 * centres, or with Tail the last m < w of them (lanes past them load +0);
 * with Centres, each centre's squares too.
 * A function, not a lambda: a lambda would not carry the target, and each
 * fused operation would become a call. */
template <class V, int N, bool Masked, bool Squares, bool Centres, bool Tail>
__attribute__((target("fma"), always_inline)) inline void bound_step(const double *const *centre,
                                                                   const double *const *rows, size_t e, size_t m,
                                                                   V (&p)[N][V::width], V (&x)[N],
                                                                   V (&cs)[V::width])
{
    using namespace simd;
    constexpr int w = V::width;
    const V zero = splat(0.0, V{});
    V y[N]; /* the rows' entries, then one centre at a time: N x w + N + 1 registers (+ w with Centres) */
    TOVRANE_UNROLL
    for (int q = 0; q < N; q++) {
        y[q] = Tail ? load_lanes(rows[q] + e, m, V{}) : load(rows[q] + e, V{});
        if (Masked)
            y[q] = select(ordered(y[q]), y[q], zero);
        if (Squares)
            x[q] = fused_mul_add(y[q], y[q], x[q]);
    }
    TOVRANE_UNROLL
    for (int t = 0; t < w; t++) {
        V c = Tail ? load_lanes(centre[t] + e, m, V{}) : load(centre[t] + e, V{});
#if !defined(__clang__)
        /* GCC 12 would fold the load into each use, loading the centre
         * N times (or twice with Centres): at w = 8 the loads then bound
         * the step (on Zen 5, 4000x64x256 took 7% longer). */
        if (N > 1 || Centres)
            c = in_register(c);
#endif
        TOVRANE_UNROLL
        for (int q = 0; q < N; q++)
            p[q][t] = fused_mul_add(y[q], c, p[q][t]);
        if (Centres)
            cs[t] = fused_mul_add(c, c, cs[t]);
    }
}

/* Masked: a row's missing entries count as 0 in its P and X. Squares:
 * X is summed too. Centres: the centres' squares are added to *cq. */
template <class V, int N, bool Masked, bool Squares, bool Centres>
__attribute__((target("fma"), always_inline)) inline void bound_pair(const double *const *centre,
                                                                   const double *const *rows, size_t i, int n,
                                                                   double *const *dot, double *const *squares,
                                                                   V *cq)
{
    using namespace simd;
    constexpr int w = V::width;
    const V zero = splat(0.0, V{});
    V p[N][w], x[N], cs[w];
    TOVRANE_UNROLL
    for (int q = 0; q < N; q++) {
        x[q] = zero;
        TOVRANE_UNROLL
        for (int t = 0; t < w; t++)
            p[q][t] = zero;
    }
    TOVRANE_UNROLL
    for (int t = 0; t < w; t++)
        cs[t] = zero;
    const size_t end = i + (size_t)n;
    size_t e = i;
    /* A first stretch long enough starts with the entries up to the
     * first vector boundary of centre 0, so that the centres' loads (all
     * of a block's, where nvar is a multiple of w; the later stretches'
     * too, BlockedPass::skew) do not split cache lines: on Zen 5, split
     * loads took the steps some 30% longer. */
    const size_t head = i == 0 && n >= 4 * w ? entries_to_boundary<V>(centre[0]) : 0;
    if (head) {
        bound_step<V, N, Masked, Squares, Centres, true>(centre, rows, e, head, p, x, cs);
        e += head;
    }
    for (; e + w <= end; e += w)
        bound_step<V, N, Masked, Squares, Centres, false>(centre, rows, e, w, p, x, cs);
    if (e < end) /* the last entries, fewer than w */
        bound_step<V, N, Masked, Squares, Centres, true>(centre, rows, e, end - e, p, x, cs);
    TOVRANE_UNROLL
    for (int q = 0; q < N; q++) {
        store(dot[q], load(dot[q], V{}) + lane_sums(p[q]));
        if (Squares) {
            alignas(64) double xl[w];
            store(xl, lane_sum(x[q]));
            *squares[q] += xl[0];
        }
    }
    if (Centres)
        *cq = *cq + lane_sums(cs);
}

/* Rows row[live[q]], q < N, as one step of bound_rows. */
template <class V, int N, bool Squares, bool Centres>
__attribute__((target("fma"), always_inline)) inline void bound_group(const double *const *centre,
                                                                    const double *const *row,
                                                                    const bool *complete, const int *live,
                                                                    size_t i, int n, double (*dot)[V::width],
                                                                    double *squares, V *cq)
{
    const double *rows[N];
    double *dots[N], *sq[N];
    bool all_complete = true;
    TOVRANE_UNROLL
    for (int q = 0; q < N; q++) {
        const int r = live[q];
        rows[q] = row[r];
        dots[q] = dot[r];
        sq[q] = Squares ? squares + r : nullptr;
        all_complete &= complete[r];
    }
    if (all_complete)
        bound_pair<V, N, false, Squares, Centres>(centre, rows, i, n, dots, sq, cq);
    else
        bound_pair<V, N, true, Squares, Centres>(centre, rows, i, n, dots, sq, cq);
}

/* Rows row[live[k]], k < nlive, against the block's centres over the
 * entries [i, i + n): adds each row's P to dot[r], and its X to squares[r]
 * unless squares is null, masked for a row r whose complete[r] is false;
 * with centres_in_tile, the first step adds the centres' C to *cq.
 * Two rows a step: their 2 x w products and 2 squares fill the registers. */
template <class V, bool Squares>
__attribute__((target("fma"), always_inline)) inline void bound_rows(const double *const *centre,
                                                                   const double *const *row, const bool *complete,
                                                                   const int *live, int nlive, size_t i, int n,
                                                                   double (*dot)[V::width], double *squares, V *cq)
{
#if defined(TOVRANE_EIGHT_LANES_ON_AVX2)
    /* The emulation takes one row a step: two rows' products, two halves a
     * vector, would spill past the stack budget its frames stand in for. */
    constexpr bool pairs_of_rows = V::width <= 4, pairs_with_centres = false;
#elif defined(__clang__)
    /* Clang 14 spills two rows with X at w = 8 (a 488-byte frame, and 4%
     * more time on 4000x64x256 than one row a step on Zen 5), and two rows
     * with C (1480 bytes). */
    constexpr bool pairs_of_rows = V::width <= 4 || !Squares, pairs_with_centres = false;
#else
    /* GCC 12 keeps two rows with X or C in registers (bound_step) where
     * there are 32 of them. */
    constexpr bool pairs_of_rows = V::width <= 4 || !Squares || sizeof(void *) == 8;
    constexpr bool pairs_with_centres = V::width == 8;
#endif
#if defined(__clang__) || defined(TOVRANE_EIGHT_LANES_ON_AVX2)
    constexpr bool three_rows = false; /* at w = 8: see below */
#else
    constexpr bool three_rows = sizeof(void *) == 8;
#endif
    int k = 0;
    if (centres_in_tile) {
        if (pairs_with_centres && nlive >= 2) {
            bound_group<V, 2, Squares, true>(centre, row, complete, live, i, n, dot, squares, cq);
            k = 2;
        } else {
            bound_group<V, 1, Squares, true>(centre, row, complete, live, i, n, dot, squares, cq);
            k = 1;
        }
    }
    /* Without X, three rows a step: their 3 x w products fill the
     * registers, and each product's chain of fused operations is then no
     * longer the bound. At w = 8 only GCC on x86-64 keeps them there (24
     * products, 3 rows and a centre of 32 registers); there it took
     * 300x300x1000 some 4% less time than two rows on Zen 5. */
    for (; !Squares && (V::width <= 4 || three_rows) && k + 3 <= nlive; k += 3)
        bound_group<V, 3, Squares, false>(centre, row, complete, live + k, i, n, dot, squares, cq);
    for (; pairs_of_rows && k + 2 <= nlive; k += 2)
        bound_group<V, 2, Squares, false>(centre, row, complete, live + k, i, n, dot, squares, cq);
    for (; k < nlive; k++)
        bound_group<V, 1, Squares, false>(centre, row, complete, live + k, i, n, dot, squares, cq);
}

/* The bound's dot products for rows row[live[k]], k < nlive >= 1 (bound_rows). */
template <class V>
__attribute__((target("fma"), noinline)) void bound_tile(const double *const *centre, const double *const *row,
                                                         const bool *complete, const int *live, int nlive,
                                                         size_t i, int n, double (*dot)[V::width],
                                                         double *squares, V *cq)
{
    if (squares)
        bound_rows<V, true>(centre, row, complete, live, nlive, i, n, dot, squares, cq);
    else
        bound_rows<V, false>(centre, row, complete, live, nlive, i, n, dot, squares, cq);
}

/* Lane t: the sum of squares of centre[t]'s entries [i, i + n), in no
 * fixed order (the bound's C). */
template <class V> inline V centre_squares(const double *const *centre, size_t i, int n)
{
    using namespace simd;
    constexpr int w = V::width;
    V part[w];
    for (int t = 0; t < w; t++)
        part[t] = splat(0.0, V{});
    const size_t end = i + (size_t)n;
    size_t e = i;
    for (; e + w <= end; e += w)
        for (int t = 0; t < w; t++) {
            const V c = load(centre[t] + e, V{});
            part[t] = part[t] + c * c;
        }
    alignas(64) double tail[w];
    for (int t = 0; t < w; t++) {
        tail[t] = 0.0;
        for (size_t f = e; f < end; f++)
            tail[t] += centre[t][f] * centre[t][f];
    }
    return lane_sums(part) + load(tail, V{});
}

/* Lane t: the sum of squares of centre[t]'s entries i + e for each set bit
 * e of bits, in no fixed order (the bound's correction where a row is
 * missing). */
template <class V> inline V missing_squares(const double *const *centre, size_t i, uint64_t bits)
{
    using namespace simd;
    V sum = splat(0.0, V{});
    for (; bits; bits &= bits - 1) {
        const V c = gather(centre, i + (size_t)lowest_bit(bits), V{});
        sum = sum + c * c;
    }
    return sum;
}

/* A double in [2^-450, 2^101) in 16 bits, its exponent (less 572) and
 * the top 6 bits of its fraction, the rest dropped (or, up, rounded up):
 * unpack_apart(pack_apart(t, false)) <= t, within 2^-6 of it. */
inline uint16_t pack_apart(double t, bool up)
{
    uint64_t bits;
    __builtin_memcpy(&bits, &t, sizeof bits);
    const uint64_t code = ((bits >> 52) - 572) << 6 | (bits >> 46 & 63);
    return (uint16_t)(code + (up && (bits & (((uint64_t)1 << 46) - 1)) != 0));
}

inline double unpack_apart(uint16_t code)
{
    const uint64_t bits = ((uint64_t)(code >> 6) + 572) << 52 | (uint64_t)(code & 63) << 46;
    double t;
    __builtin_memcpy(&t, &bits, sizeof t);
    return t;
}

/* f() in a frame of its own where Apart: at eight lanes the steps of a
 * block, inlined together, would keep every step's vectors in one frame
 * under the deepest call. Elsewhere inline, as the compiler likes. */
template <class F> __attribute__((noinline)) auto out_of_line(F f) { return f(); }
template <bool Apart, class F> __attribute__((always_inline)) inline auto in_frame(F f)
{
    if constexpr (Apart)
        return out_of_line(f);
    else
        return f();
}

template <class V> struct BlockedPass {
    static constexpr int w = V::width;
    /* A multiple of tile_rows. At w = 8, 8 rows on x86-64 (the steps of a
     * block each in a frame of its own, in_frame, and m in 32 bits keep
     * them within the stack budget); 4 on 32-bit x86, where eight vector
     * registers spill far more (MinGW's static chain: 6240 bytes with 8). */
    static constexpr int superblock_rows = w == 8 ? (sizeof(void *) == 8 ? 8 : 4) : w == 4 ? 12 : 16;
    static constexpr int chunk_entries = w == 8 ? 16 : 32; /* a multiple of check_entries */
    static_assert(superblock_rows % tile_rows == 0 && chunk_entries % check_entries == 0, "whole tiles and checks");
    static_assert(seed_entries <= chunk_entries && chunk_entries < 64, "a seed prefix fits the packed chunk and a word of missing bits");

    int ncen;
    size_t nvar;
    const double *cen;
    const int *active;

    /* The super-block's rows; rows past nrows repeat row 0 and decide nothing. */
    int nrows;
    const double *row[superblock_rows];
    const char *ahead, *ahead_end; /* the next super-block's rows, fetched while this one runs */
    int *assign, *sign;
    int k[superblock_rows]; /* assignment after the current-centre step */
    Best best[superblock_rows];
    int present[superblock_rows]; /* non-missing entries of each row */
    bool centre_missing; /* some entry of the block's centres is missing */
    bool stopped[superblock_rows]; /* measured no further in this block: every lane lost */

    /* The block: up to w active centres; unused lanes repeat the first. */
    int count;
    int index[w];
    const double *centre[w];

    /* Per row and lane of the block. */
    alignas(64) double direct[superblock_rows][w], flipped[superblock_rows][w];
    /* m, the comparable count: exact in either type (nvar is an int); at
     * eight lanes in 32 bits, for the stack, elsewhere as the double the
     * quotient divides by. */
    using Count = std::conditional_t<w == 8, int32_t, double>;
    alignas(64) Count mcount[superblock_rows][w];
    uint8_t settled[superblock_rows]; /* lanes that decide nothing for the row */
    uint8_t same_m[superblock_rows];  /* lanes whose m is the best's */
    bool can_stop[superblock_rows];
    bool below_best[superblock_rows]; /* tau is below the best's distance, or there is no best */

    /* Seeds: before the scan, each row's candidate of least partial sum
     * over a prefix of its entries (seed_block) is measured in full; its
     * distance is a threshold tau that no winner exceeds. */
    bool seeding;
    int helped; /* rows whose seed came in well below their current centre */
    int seed[superblock_rows];
    double seed_score[superblock_rows];
    /* The seed's measurement, once made: its kept sum, negated for code -1
     * (the sums are >= +0 or NaN, so the sign bit carries the code). */
    double seed_kept[superblock_rows];
    double tau[superblock_rows]; /* least distance measured exactly for the row so far */

    /* Blocks are the same in every super-block: bit b says block b (of the
     * first complete_blocks) has no missing entry, once the first
     * super-block has looked (complete_known). */
    static constexpr int complete_blocks = 256;
    uint64_t complete[complete_blocks / 64];
    bool complete_known;

    /* The lower-bound filter (bound_block), in the sets with FMA and on
     * rows of at least filter_entries entries (filtering, per call): per
     * row its sum of squares, +inf for a row it does not judge. */
    static constexpr bool filters = w >= 4;
    bool filtering, bounding; /* bounding: some row of the super-block is judged */
    /* The bound's checks come skew entries early, so that its stretches
     * after the first start on a vector boundary of every centre (bound_pair):
     * w less the entries to the first boundary where nvar is a multiple of
     * w, else 0. */
    uint8_t skew;
    /* The bound's first check, before skew: 32 entries later after
     * super-blocks where fewer than half the rows it judged left the bound
     * there, 32 earlier (down to head_entries) after ones where more than
     * nine in ten did; counted over 128 judged rows and blocks or more
     * (bounds_*). */
    uint32_t first_check;
    int bounds_started, bounds_left_first;
    void place_first_check();
    double xnorm[superblock_rows]; /* over the row's present entries */
    double xhead[superblock_rows]; /* the same over the first stretch, the entries before first_check - skew */
    bool complete_row[superblock_rows];
    /* Bit e of word q: entry 64 q + e of the row is missing, for the
     * first missing_words words; the bound reads them for every block, and
     * reading the row's entries again for them took 300x300x1000 a tenth
     * of its time. Past them, and where the storage does not fit the
     * stack budget (32-bit x86, the narrower sets' larger super-blocks,
     * the eight-lane emulation's larger frames), the entries are read
     * again. */
#if defined(TOVRANE_EIGHT_LANES_ON_AVX2)
    static constexpr int missing_words = 1;
#else
    static constexpr int missing_words = w == 8 && sizeof(void *) == 8 ? 4 : 1;
#endif
    uint64_t missing[superblock_rows][missing_words];
    uint64_t missing_bits(int r, size_t from, int n) const;

    alignas(64) double packed[chunk_entries * w];

    /* Pruning from the current centre (prune_settled), once most rows keep
     * their centres: apart[k], for the first apart_centres centres, a lower
     * bound of centre k's distance to its nearest other active centre, in
     * 16 bits (pack_apart; 0 prunes nothing). */
    static constexpr int apart_centres = 64;
    bool pruning;
    uint16_t apart[apart_centres];
    int at[superblock_rows]; /* row r's index in the call: its assign and sign */
    int stayed;              /* rows that kept their current centre */
    __attribute__((noinline)) bool build_apart();
    void prune_settled(int from);
    bool pruned(int r);

    /* Out of line, so that their locals stay out of the frame under scan's
     * calls. */
    __attribute__((noinline)) int admit(const double *data, int first, int count);
    int scan();
    bool presummed[superblock_rows]; /* the open lanes were measured as pairs (measure_survivors) */
    void measure_survivors();
    void pack_chunk(size_t c0, int n);
    double present_squares(const double *p, size_t from, size_t to) const;
    void bound_block();
    template <class Centre, class Use> void measure_each_row(int from, Centre centre_of, Use use);
    /* Out of line: inlined into run, their batches' storage would stay in
     * its frame beside the pass's own, under every call below it. */
    __attribute__((noinline)) int settle_currents(int from);
    /* Deferring: the admitted rows' current centres are measured only
     * after their seeds, and not at all where the bound shows the centre
     * strictly farther than the seed (settle_deferred). */
    bool deferring;
    bool deferred[superblock_rows]; /* the row's current centre k[r] is still to settle */
    __attribute__((noinline)) int settle_deferred();
    void seed_block(int b);
    __attribute__((noinline)) void measure_seeds();
    void prepare_block(int b);
    V block_indices() const;
    bool row_lost(int r, V d, V s) const;
    void sum_block();
    int decide_block();
};

/* Each row r against centre centre_of(r) (none where it is negative),
 * measured w pairs at a time; use(r, sums) takes each measurement. A
 * batch of complete rows is summed unmasked first, and masked only where a
 * lane comes out NaN (a centre's missing entry, or a NaN the masked sums
 * give too). */
template <class V>
template <class Centre, class Use>
__attribute__((always_inline)) inline void BlockedPass<V>::measure_each_row(int from, Centre centre_of, Use use)
{
    const double *x[w], *y[w];
    int which[w], n = 0;
    bool complete = true;
    auto flush = [&] {
        Sums s[w];
        for (int t = n; t < w; t++)
            x[t] = x[0], y[t] = y[0];
        bool again = !complete;
        int lanes = 0;
        if (complete) {
            lanes = measure_few_pairs<V, false>(nvar, x, y, s, n);
            for (int t = 0; t < n; t++)
                again |= s[t].direct != s[t].direct || s[t].flipped != s[t].flipped;
        }
        if (again)
            lanes += measure_few_pairs<V>(nvar, x, y, s, n);
        TOVRANE_COUNT(current_lanes_summed, lanes * nvar);
        (void)lanes;
        for (int t = 0; t < n; t++)
            use(which[t], s[t]);
        n = 0;
        complete = true;
    };
    for (int r = from; r < nrows; r++) {
        const int c = centre_of(r);
        if (c < 0)
            continue;
        x[n] = cen + (size_t)c * nvar;
        y[n] = row[r];
        complete &= present[r] == (int)nvar;
        which[n++] = r;
        if (n == w)
            flush();
    }
    if (n)
        flush();
}

/* Every row's current centre. */
template <class V> int BlockedPass<V>::settle_currents(int from)
{
    int changed = 0;
    measure_each_row(from,
        [&](int r) {
            k[r] = assign[at[r]];
            deferred[r] = false;
            if (k[r] != -1 && outside(k[r], ncen)) { /* nothing to read: the reset of settle_current */
                changed |= settle_current(Sums{}, &k[r], best[r], assign + at[r], sign + at[r]);
                return -1;
            }
            deferred[r] = deferring && k[r] != -1;
            return deferred[r] ? -1 : k[r];
        },
        [&](int r, Sums s) { changed |= settle_current(s, &k[r], best[r], assign + at[r], sign + at[r]); });
    return changed;
}

/* The block's centre indices, lane by lane, as doubles (exact). */
template <class V> V BlockedPass<V>::block_indices() const
{
    alignas(64) double lane_index[w];
    for (int t = 0; t < w; t++)
        lane_index[t] = (double)index[t];
    return simd::load(lane_index, V{});
}

/* The comparable counts of the block, and what the early stop may use.
 * m is known before any sum: the row's present count, less the entries
 * where the row is present and the centre missing. */
template <class V> void BlockedPass<V>::prepare_block(int b)
{
    using namespace simd;
    const int all = (1 << w) - 1;
    for (int r = 0; r < nrows; r++)
        for (int t = 0; t < w; t++)
            mcount[r][t] = (Count)present[r];
    centre_missing = false;
    const bool kept = b < complete_blocks;
    const bool known_complete = kept && complete_known && (complete[b / 64] >> (b % 64) & 1);
    for (size_t c0 = 0; c0 < nvar && !known_complete; c0 += 64) {
        const int len = nvar - c0 < 64 ? (int)(nvar - c0) : 64;
        const uint64_t word = low_bits(len);
        uint64_t missing[w], any = 0;
        for (int t = 0; t < count; t++)
            any |= missing[t] = ~present_bits<V>(centre[t] + c0, len) & word;
        if (!any)
            continue;
        centre_missing = true;
        int scattered = 0;
        for (int t = 0; t < count; t++)
            scattered += popcount64(missing[t]);
        if (scattered <= 16) { /* a few: look each up in the rows */
            for (int t = 0; t < count; t++)
                for (uint64_t b = missing[t]; b; b &= b - 1) {
                    const size_t e = c0 + (size_t)lowest_bit(b);
                    for (int r = 0; r < nrows; r++)
                        mcount[r][t] -= (Count)(row[r][e] == row[r][e]);
                }
            continue;
        }
        for (int r = 0; r < nrows; r++) {
            const uint64_t present_here = present_bits<V>(row[r] + c0, len);
            for (int t = 0; t < count; t++)
                mcount[r][t] -= (Count)popcount64(present_here & missing[t]);
        }
    }

    if (kept && !complete_known && !centre_missing)
        complete[b / 64] |= (uint64_t)1 << (b % 64);

    const int unused = all & ~((1 << count) - 1);
    const V indices = block_indices();
    for (int r = 0; r < superblock_rows; r++) {
        if (r >= nrows) {
            settled[r] = all;
            stopped[r] = true;
            continue;
        }
        /* the row's own centre (unused lanes hold -2, no row's) */
        int settle = unused | lanes_equal(indices, splat((double)k[r], V{})), same = 0;
        if (centre_missing || present[r] == 0) {
            for (int t = 0; t < w; t++) {
                settle |= (mcount[r][t] == 0) << t;
                same |= (mcount[r][t] == (Count)best[r].m) << t;
            }
        } else {
            same = best[r].m == present[r] ? all : 0;
        }
        /* A NaN best is never displaced: nothing can win against it. */
        if (best[r].have && best[r].v != best[r].v)
            settle = all;
        settled[r] = settle;
        same_m[r] = same;
        TOVRANE_COUNT(candidate_entries_in_full, popcount64((unsigned)(~settle & all)) * nvar);
        below_best[r] = best[r].have ? tau[r] < best[r].d : tau[r] < __builtin_inf();
        can_stop[r] = nvar > stop_entries && (best[r].have || settle == all || below_best[r]);
        stopped[r] = false;
    }
}

/* Early stop: the row's candidates in this block have all lost. Every term
 * is a square (>= +0) or NaN, so in any rounding mode a partial sum never
 * exceeds the whole, and division by m and the root are monotone. A lane
 * has lost once the smaller of its partial D and S is not below the best's
 * sum v (same m), or, divided by its own m, not below the best's stored
 * quotient (other m): its distance cannot be strictly smaller. Sums are
 * compared with sums and quotients with quotients, never with the distance.
 * (The smaller is taken as min does: with D NaN it is S, the sum such a
 * lane keeps; a NaN S stops nothing.) The best is the one held before the
 * block, no better than the best at any later decision, so the bound stays
 * safe. Rows without a best (the first comparable candidate is still to
 * come) stop only on tau, and the current centre is measured apart, in
 * full. */
template <class V> bool BlockedPass<V>::row_lost(int r, V d, V s) const
{
    using namespace simd;
    const int all = (1 << w) - 1;
    if (settled[r] == all)
        return true;
    const V least = lane_min(d, s), m = load_counts(mcount[r], V{});
    int lost = settled[r];
    if (best[r].have)
        lost |= same_m[r] & lanes_not_below(least, splat(best[r].v, V{}));
    /* Strictly farther than tau, a distance measured exactly: the lane
     * cannot be the winner, wherever it lies in the scan. */
    if (below_best[r])
        lost |= bits(greater(sqrt(least / m), splat(tau[r], V{})));
    if ((lost & all) == all)
        return true;
    if (!best[r].have || ((lost | ~same_m[r]) & all) != all)
        return false;
    /* Lanes with another m: a lane far below 0.99 q m has not lost, which
     * spares the division; whether a lane has lost is decided only by the
     * quotients. */
    if (~lost & lanes_below(least, splat(0.99 * best[r].quotient, V{}) * m))
        return false;
    lost |= lanes_not_below(least / m, splat(best[r].quotient, V{}));
    return (lost & all) == all;
}

/* The lower bound's margin terms on rows of n entries, derived below. */
struct BoundMargin {
    double relative, absolute, slack, floor;
    explicit BoundMargin(size_t n)
#if defined(TOVRANE_FILTER_MARGIN_FAULT) /* a fault the suite must catch: no margin */
        : relative(0.0), absolute(0.0), slack(0.0), floor(0.0)
#else
        : relative((double)(n + 16) * 0x1p-49), absolute((double)(n + 16) * 0x1p-1000),
          slack(0x1p-44 + (double)(n + 16) * 0x1p-50), floor(0x1p-960)
#endif
    {
    }
    /* What m times a bound must exceed to close a lane against a distance d
     * measured exactly. */
    double limit(double d) const { return d * d * (1.0 + slack) + floor; }
};

/* Whether the lower bound of one pair, row x against centre c over their
 * entries [0, n), is above rhs at one of its checks (after 64 entries,
 * then every 128, and at the end), with X + C below 2^1000 there. It is
 * bound_block's bound with J the row's present entries so far and C summed
 * over them directly (no Cw - Cm: the terms are those of a complete row
 * over J); a centre missing where the row is present makes it NaN, above
 * nothing. */
template <class V>
__attribute__((target("fma"), noinline)) bool pair_bound_above(const double *x, const double *c, size_t n,
                                                               double rhs, const BoundMargin &margin)
{
    using namespace simd;
    constexpr size_t w = V::width;
    const V zero = splat(0.0, V{});
    V p = zero, cs = zero, xs = zero;
    auto step = [&](V xe, V ce) __attribute__((always_inline)) {
        const auto present = ordered(xe);
        const V y = select(present, xe, zero), cz = select(present, ce, zero);
        p = fused_mul_add(y, cz, p);
        cs = fused_mul_add(cz, cz, cs);
        xs = fused_mul_add(y, y, xs);
    };
    auto total = [](V v) {
        alignas(64) double t[w];
        store(t, lane_sum(v));
        return t[0];
    };
    size_t e = 0;
    for (size_t check = n < 64 ? n : 64;; check = n - check < 128 ? n : check + 128) {
        for (; e + w <= check; e += w)
            step(load(x + e, V{}), load(c + e, V{}));
        if (e < check) {
            step(load_lanes(x + e, check - e, V{}), load_lanes(c + e, check - e, V{}));
            e = check;
        }
        const double full = total(xs) + total(cs);
        const double lo = (full - 2.0 * __builtin_fabs(total(p))) - (full * margin.relative + margin.absolute);
        if (full < 0x1p1000 && lo > rhs)
            return true;
        if (check == n)
            return false;
    }
}

/* The lower-bound filter: closes the lanes of the block that cannot be the
 * row's winner before any of them is summed exactly; a row whose lanes are
 * all closed is not summed at all, and the bound itself stops for a row
 * once its lanes are closed (a bound over a prefix is a bound).
 *
 * Why no result changes. With no NaN distance, the in-order scan ends at
 * the first candidate, in scan order, holding the least distance (the
 * comparable current centre counting first); a row without a best takes
 * its first comparable candidate whatever its distance and then only
 * strictly closer ones, which ends there too. A candidate whose distance,
 * as the exact path computes it, is strictly above a distance measured
 * exactly for the row (its current centre's, its seed's or a taken
 * candidate's: thr, the least of them) can never be that candidate, so
 * leaving it out changes neither the winner, nor its code, nor the change
 * flag. A lane is closed only when its bound is strictly above thr, never
 * on equality, and by ordered comparisons only: a NaN anywhere keeps it.
 * NaN distances need infinities in the row and the centre at one entry;
 * a row holding an infinity, or values whose squares overflow, has xnorm
 * above 2^1000 (inf included) and is never judged, so the argument is
 * never used where a NaN distance could occur.
 *
 * What is judged (the rest takes the exact pass alone, as without the
 * filter): rows of at least filter_entries entries with a finite thr and
 * xnorm <= 2^1000, against blocks whose centres have no missing entry, and
 * of their lanes those whose centres' squares so far keep xnorm + C below
 * 2^1000. A row's missing entries count 0 in P and X (bound_tile), and C
 * is then taken over the row's present entries, the centres' whole C less
 * their squares where the row is missing (kept in flipped while the bound
 * runs); m is the row's present count, the centres having no gap.
 *
 * The margin. Let n = nvar, u = 2^-52 (one rounding, in any of the four
 * modes, is within u of the exact result when it is normal), J the
 * entries of a prefix where the row is present, X = sum x^2 and
 * C = sum c^2 over J, P = sum x c over J, Cw = sum c^2 over the whole
 * prefix (C = Cw - Cm, Cm over the prefix less J) and v = min(D, S) over
 * all entries, vp = X + C - 2|P| <= v over the prefix. With
 * g(k) = k u / (1 - k u):
 *  - the bound's X', Cw', Cm' and P' (any order, fused or not) are within
 *    g(n + 1) X, g(n + 1) Cw, g(n + 1) Cm <= g(n + 1) Cw and
 *    g(n + 1) (X + Cw) / 2 of X, Cw, Cm and P, and forming
 *    B' = (X' + (Cw' - Cm')) - 2|P'| adds 4u (X + Cw)(1 + g): |B' - vp| <=
 *    (3n + 8) u (1 + g) (X + Cw). M = (n + 16) 2^-49 (X' + Cw') is more
 *    than twice that, which also covers X' + Cw' falling short of X + Cw
 *    and M's own roundings: lo = B' - M <= vp (for a complete row Cm' = 0,
 *    and the terms are those of X + C - 2|P|);
 *  - the exact path's kept sum v' = min(D', S') sums terms >= 0 in order,
 *    so v' >= v (1 - g(n + 2)) (an overflow only raises a sum, or leaves
 *    it at the largest double, above any finite lo); then its quotient
 *    q' = v' / m and root d' = sqrt(q') are within u each. So d' <= thr
 *    gives lo <= v' (1 + 2 g(n + 2)) <= m thr^2 (1 + (2n + 14) u);
 *  - underflow: each operation of either path under FTZ, and each input
 *    zeroed under DAZ, moves a sum by at most 2^-1020 (a zeroed subnormal
 *    s changes (s +- c)^2 by |s| |2c -+ s|: within u c^2 for |c| >= 1,
 *    2^-1020 otherwise); the (n + 16) 2^-1000 term of M and the 2^-960 m
 *    below cover them with room.
 * The test lo > m (thr^2 (1 + 2^-44 + (n + 16) 2^-50) + 2^-960), its own
 * four roundings included, is therefore true only where d' > thr. */
template <class V> void BlockedPass<V>::bound_block()
{
    using namespace simd;
    constexpr int all = (1 << w) - 1;
    for (int r = 0; r < superblock_rows; r++) {
        presummed[r] = false;
        no_memset();
    }
    if (centre_missing)
        return;
    const double ceiling = 0x1p1000;
    int live[superblock_rows], nlive = 0;
    double thr[superblock_rows];
    for (int r = 0; r < nrows; r++) {
        thr[r] = best[r].have && best[r].d < tau[r] ? best[r].d : tau[r];
        if (settled[r] != all && thr[r] < __builtin_inf() && xnorm[r] <= ceiling) {
            live[nlive++] = r;
            presummed[r] = true; /* judged: its survivors may go as pairs */
        }
    }
    if (!nlive)
        return;
    const V zero = splat(0.0, V{});
    double squares[superblock_rows]; /* each judged row's X so far */
    bool all_complete = true;
    for (int k = 0; k < nlive; k++) {
        all_complete &= complete_row[live[k]];
        store(direct[live[k]], zero);
        store(flipped[live[k]], zero); /* the centres' squares where the row is missing */
        squares[live[k]] = xhead[live[k]]; /* the first stretch's X, summed once for every block */
    }
    const BoundMargin margin(nvar);
    const double relative = margin.relative, absolute = margin.absolute;
    const V two = splat(2.0, V{});
    V cq = zero;
    double limit[superblock_rows];
    for (int k = 0; k < nlive; k++)
        limit[live[k]] = margin.limit(thr[live[k]]);
    /* Checked first at first_check (64 entries at the start of a call),
     * at 96 if that is before, then every 64, and at the end: a check
     * costs about as much as the entries between (on Zen 2, 4000x64x256
     * took 6.8 ms checked first at 48, 6.5 at 64 and 7.1 at 96; converged
     * 4.5, 4.1 and 4.7). On Zen 5, 300x300x1000 took 2.00 ms checked
     * first at 64, 1.81 at 160 and 1.76 at 192: where rows are far from
     * most centres only over a longer prefix, place_first_check moves
     * the first check there. */
    for (size_t done = 0; done < nvar;) {
        const size_t at = done + skew;
        size_t end = (at < first_check ? first_check : at < 96 ? 96 : (at / 64 + 1) * 64) - skew;
        end = end < nvar ? end : nvar;
        const int len = (int)(end - done);
        if (!centres_in_tile)
            cq = cq + centre_squares<V>(centre, done, len);
        bound_tile<V>(centre, row, complete_row, live, nlive, done, len, direct, done ? squares : nullptr, &cq);
        TOVRANE_COUNT(bound_lanes, nlive * w * len);
        for (size_t from = done; from < end && !all_complete; from += 64) {
            const int n = end - from < 64 ? (int)(end - from) : 64;
            for (int k = 0; k < nlive; k++) {
                const int r = live[k];
                if (!complete_row[r]) {
                    store(flipped[r], load(flipped[r], V{}) + missing_squares<V>(centre, from, missing_bits(r, from, n)));
                }
            }
        }
        const bool last = end == nvar, first = done == 0;
        done = end;
        int kept = 0;
        for (int k = 0; k < nlive; k++) {
            const int r = live[k];
            const V xv = splat(last ? xnorm[r] : squares[r], V{}), full = xv + cq; /* X' + Cw' */
            const V bound = (xv + (cq - load(flipped[r], V{}))) - two * abs(load(direct[r], V{}));
            const V lo = bound - (full * splat(relative, V{}) + splat(absolute, V{}));
            const V rhs = load_counts(mcount[r], V{}) * splat(limit[r], V{});
            const int closed = bits(greater(lo, rhs)) & bits(greater(splat(ceiling, V{}), splat(xnorm[r], V{}) + cq));
            /* A row with two open lanes or fewer, all of which stayed
             * open over the last stretch, leaves the bound: they are
             * likely to hold its winner, or lie as close as it, which
             * only the exact sums can settle. */
            const int before = settled[r];
            settled[r] |= closed & all;
            if (settled[r] != all && (settled[r] != before || popcount64((unsigned)(~settled[r] & all)) > 2))
                live[kept++] = r;
        }
        if (first) {
            bounds_started += nlive;
            bounds_left_first += nlive - kept;
        }
        nlive = kept;
        if (!nlive)
            return;
    }
}

/* The deferred rows' current centres, once their seeds are measured. A
 * row judged by the bound with a finite tau (its seed's distance) whose
 * pair with its current centre has a bound strictly above tau
 * (pair_bound_above, bound_block's test) has that centre strictly farther
 * than a distance measured exactly: it cannot be the winner wherever it
 * lies in the scan, even first, so the row goes on without a best, as a
 * row with no current centre does. Its seed, never left out, is taken or
 * beaten. The others are measured as settle_currents does; tau becomes the
 * lesser of the two distances (NaN where the centre's is), as if the
 * centre had been measured first. */
template <class V> int BlockedPass<V>::settle_deferred()
{
    if constexpr (filters) { /* deferring needs the bound: without it no row is deferred */
        const BoundMargin margin(nvar);
        for (int r = 0; r < nrows; r++) {
            if (!deferred[r] || !(tau[r] < __builtin_inf()) || !(xnorm[r] < __builtin_inf()))
                continue;
            const double rhs = (double)present[r] * margin.limit(tau[r]);
            if (pair_bound_above<V>(row[r], cen + (size_t)k[r] * nvar, nvar, rhs, margin)) {
                deferred[r] = false;
                helped++;
                TOVRANE_COUNT(bound_lanes, nvar);
            }
        }
    }
    int changed = 0;
    measure_each_row(0, [&](int r) { return deferred[r] ? k[r] : -1; },
                     [&](int r, Sums s) {
                         changed |= settle_current(s, &k[r], best[r], assign + at[r], sign + at[r]);
                         deferred[r] = false;
                         helped += !best[r].have || seed_score[r] < 0.9 * best[r].d;
                         if (best[r].have && !(tau[r] < best[r].d))
                             tau[r] = best[r].d;
                     });
    return changed;
}

/* Where the next super-block's bound is first checked: a bound over any
 * prefix is a bound, so this moves only the work. */
template <class V> void BlockedPass<V>::place_first_check()
{
    if (bounds_started < 128)
        return;
    if (bounds_left_first * 2 < bounds_started && first_check + 32 <= nvar / 2)
        first_check += 32;
    else if (bounds_left_first * 10 > bounds_started * 9 && first_check > head_entries)
        first_check -= 32;
    bounds_started = bounds_left_first = 0;
}

/* The lanes the bound leaves open, where a judged row has few: measured exactly
 * as pairs, w at a time across rows (measure_pairs sums as tile_sums does,
 * term for term), rather than a vector of the row's lanes each, which
 * would also pack the block's entries again for a row or two. */
template <class V> void BlockedPass<V>::measure_survivors()
{
    constexpr int all = (1 << w) - 1;
    const double *x[w], *y[w];
    int which[w], lane_of[w], n = 0;
    bool complete = true; /* the block is: judged rows meet only complete centres */
    auto flush = [&] {
        Sums s[w];
        for (int t = n; t < w; t++)
            x[t] = x[0], y[t] = y[0];
        const int lanes = complete ? measure_few_pairs<V, false>(nvar, x, y, s, n) : measure_few_pairs<V>(nvar, x, y, s, n);
        complete = true;
        TOVRANE_COUNT(lanes_summed, lanes * nvar);
        (void)lanes;
        TOVRANE_COUNT(candidate_entries_summed, n * nvar);
        for (int t = 0; t < n; t++) {
            direct[which[t]][lane_of[t]] = s[t].direct;
            flipped[which[t]][lane_of[t]] = s[t].flipped;
        }
        n = 0;
    };
    for (int r = 0; r < nrows; r++) {
        const int open = all & ~settled[r];
        if (!presummed[r] || stopped[r] || popcount64((unsigned)open) > 2) {
            presummed[r] = false;
            continue;
        }
        for (int b = open; b; b &= b - 1) {
            const int t = __builtin_ctz((unsigned)b);
            if (index[t] == seed[r]) {
                /* Measured already, by measure_seeds: sums that decide_block
                 * reads back as the same code and kept sum (D = S = v gives
                 * +1 and D; a NaN D gives -1 and S). */
                const double v = seed_kept[r];
                direct[r][t] = __builtin_signbit(v) ? __builtin_nan("") : v;
                flipped[r][t] = __builtin_signbit(v) ? -v : v;
                continue;
            }
            x[n] = centre[t];
            y[n] = row[r];
            complete &= complete_row[r];
            which[n] = r;
            lane_of[n++] = t;
            if (n == w)
                flush();
        }
    }
    if (n)
        flush();
}

/* Packs the block's entries [c0, c0 + n): entry e of lane t at
 * packed[e * w + t]. */
template <class V> __attribute__((always_inline)) inline void BlockedPass<V>::pack_chunk(size_t c0, int n)
{
    using namespace simd;
    int e = 0;
    for (; e + w <= n; e += w) {
        V v[w];
        transpose(centre, c0 + e, v);
        for (int q = 0; q < w; q++)
            store(packed + (size_t)(e + q) * w, v[q]);
    }
    for (; e < n; e++)
        store(packed + (size_t)e * w, gather(centre, c0 + e, V{}));
}

template <class V> void BlockedPass<V>::sum_block()
{
    using namespace simd;
    for (size_t c0 = 0; c0 < nvar; c0 += chunk_entries) {
        const int n = nvar - c0 < (size_t)chunk_entries ? (int)(nvar - c0) : chunk_entries;
        /* The rows still measured, a tile of them at a time, one check
         * interval after another; a row that has lost leaves the list, so
         * the tiles stay full. Once none is left, no chunk is packed. */
        int live[superblock_rows], nlive = 0;
        for (int r = 0; r < nrows; r++)
            if (!stopped[r] && !(filters && bounding && presummed[r])) {
                live[nlive++] = r;
                if (!c0) {
                    store(direct[r], splat(0.0, V{}));
                    store(flipped[r], splat(0.0, V{}));
                }
            }
        if (!nlive)
            break;
        in_frame<w == 8>([&] { pack_chunk(c0, n); }); /* its transposes' storage apart from tile_sums' */
        /* Where no row may stop (short rows), the chunk goes in one step. */
        const int step = nvar > stop_entries ? check_entries : n;
        for (int e0 = 0; e0 < n && nlive; e0 += step) {
            const int len = n - e0 < step ? n - e0 : step;
            const bool last = c0 + e0 + len == nvar;
            int kept = 0;
            for (int g = 0; g < nlive; g += tile_rows) {
                const int rows_here = nlive - g < tile_rows ? nlive - g : tile_rows;
                double *d[tile_rows], *s[tile_rows];
                const double *rows[tile_rows];
                bool masked = centre_missing;
                for (int q = 0; q < tile_rows; q++) { /* a fixed count: no call to memset */
                    const int r = live[g + (q < rows_here ? q : 0)];
                    d[q] = direct[r];
                    s[q] = flipped[r];
                    rows[q] = row[r];
                    masked |= present[r] < (int)nvar;
                }
                for (int f = 0; f < 8 && ahead < ahead_end; f++, ahead += 64)
                    __builtin_prefetch(ahead);
                if (masked)
                    tile_sums<V, true>(rows_here, packed + (size_t)e0 * w, rows, c0 + e0, len, d, s);
                else
                    tile_sums<V, false>(rows_here, packed + (size_t)e0 * w, rows, c0 + e0, len, d, s);
                TOVRANE_COUNT(lanes_summed, rows_here * w * len);
                for (int q = 0; q < rows_here; q++) {
                    const int r = live[g + q];
                    TOVRANE_COUNT(candidate_entries_summed, popcount64((unsigned)(~settled[r] & ((1 << w) - 1))) * len);
                    if (!last && can_stop[r] && row_lost(r, load(direct[r], V{}), load(flipped[r], V{})))
                        stopped[r] = true;
                    else
                        live[kept++] = r;
                }
            }
            nlive = kept;
        }
    }
}

/* Each row takes the block's lanes in index order, skipping its own
 * assignment; a stopped row has lost every lane. Taking a lane only when
 * its distance is strictly below the best's, in index order, ends at the
 * first lane of least distance among those below the best at the start
 * (a smaller distance means a smaller quotient: division and square root
 * are monotone). A row with no best
 * takes its first comparable lane whatever its distance, NaN included.
 * Sums, quotients and distances are formed a vector at a time, the same
 * operations as offer()'s. */
template <class V> int BlockedPass<V>::decide_block()
{
    using namespace simd;
    int changed = 0;
    const int all = (1 << w) - 1;
    alignas(64) double v[w], q[w], d[w];
    for (int r = 0; r < nrows; r++) {
        if (stopped[r])
            continue;
        const V dv = load(direct[r], V{}), sv = load(flipped[r], V{});
        const V kept = kept_sum(dv, sv);
        int open = all & ~settled[r];
        /* Lanes with the best's m: a sum not below the best's cannot give
         * a smaller quotient (division is monotone), so where none is
         * below, no division is needed. */
        if (best[r].have && (open & ~same_m[r]) == 0)
            open &= lanes_below(kept, splat(best[r].v, V{}));
        if (!open)
            continue;
        const V quotient = kept / load_counts(mcount[r], V{});
        if (best[r].have)
            open &= lanes_below(quotient, splat(best[r].quotient, V{}));
        if (!open)
            continue;
        const int direct_code = lanes_not_below(sv, dv); /* S >= D: +1 */
        const V distance = sqrt(quotient);
        store(v, kept);
        store(q, quotient);
        store(d, distance);
        auto take = [&](int t) {
            changed |= take_if_closer(index[t], direct_code >> t & 1 ? 1 : -1, v[t], (int)mcount[r][t], q[t], d[t],
                                      best[r], assign + at[r], sign + at[r]);
        };
        if (!best[r].have) {
            const int first = __builtin_ctz((unsigned)open);
            take(first);
            open &= ~(1 << first);
        }
        open &= lanes_below(distance, splat(best[r].d, V{}));
        if (open)
            take(__builtin_ctz((unsigned)(open & lanes_equal(distance, splat(least_of(distance, open), V{})))));
    }
    return changed;
}

/* Each row keeps as its seed the block's lane (its own centre aside) of
 * least partial min(D, S) over a prefix of the entries. Only speed
 * depends on the choice. Rows the filter judges, against a block with no
 * missing entry in the prefix, take it from the bound's dot products,
 * X + C - 2|P| with C over the row's present entries, at a sixth of the
 * cost of exact sums; the other rows and blocks take exact sums. The
 * prefix is a sixteenth of the row, from seed_entries (dot_seed_entries
 * where the filter runs) up to a packed chunk: 8 entries of 256 or 1000
 * pick poor seeds (on Zen 2, 4000x64x256 took 10.6 ms with 8 and 9.2 with
 * 16; 300x300x1000 with 2% missing 12.8 ms with 8 and 9.4 with 32). */
template <class V> void BlockedPass<V>::seed_block(int b)
{
    using namespace simd;
    /* The first lane of least score below the row's seed score, its own
     * centre aside, as a scan in index order taking only lower scores
     * would choose; by masks, since the scores' order is random. */
    const V indices = block_indices();
    const int used = (1 << count) - 1;
    auto keep_least = [&](int r, V score) {
        const int own = lanes_equal(indices, splat((double)k[r], V{}));
        const int open = used & ~own & lanes_below(score, splat(seed_score[r], V{}));
        const double least = least_of(score, open); /* +inf where none is open */
        const int t = __builtin_ctz((unsigned)(open & lanes_equal(score, splat(least, V{}))) | 1u << (w - 1));
        seed_score[r] = open ? least : seed_score[r];
        seed[r] = open ? index[t] : seed[r];
    };
    /* One prefix for both ways, so that their scores compare. */
    size_t prefix = nvar / 16;
    const size_t least = filters && filtering ? dot_seed_entries : seed_entries;
    prefix = prefix < least ? least : prefix > (size_t)chunk_entries ? (size_t)chunk_entries : prefix;
    const int n = (int)(prefix < nvar ? prefix : nvar);
    int exact[superblock_rows], nexact = 0;
    if constexpr (filters) {
        /* The block's centres over the prefix (known for a complete block). */
        bool prefix_complete = bounding;
        const bool known = complete_known && b < complete_blocks && complete[b / 64] >> (b % 64) & 1;
        for (int t = 0; t < count && prefix_complete && !known; t++)
            prefix_complete = present_bits<V>(centre[t], n) == low_bits(n);
        int judged[superblock_rows], njudged = 0;
        for (int r = 0; r < nrows; r++)
            if (prefix_complete && xnorm[r] < __builtin_inf())
                judged[njudged++] = r;
            else
                exact[nexact++] = r;
        if (njudged) {
            const V two = splat(2.0, V{});
            V cq = centres_in_tile ? splat(0.0, V{}) : centre_squares<V>(centre, 0, n);
            double squares[superblock_rows];
            for (int g = 0; g < njudged; g++) {
                store(direct[judged[g]], splat(0.0, V{}));
                squares[judged[g]] = 0.0;
            }
            bound_tile<V>(centre, row, complete_row, judged, njudged, 0, n, direct, squares, &cq);
            TOVRANE_COUNT(bound_lanes, njudged * w * n);
            for (int g = 0; g < njudged; g++) {
                const int r = judged[g];
                /* the centres' squares where the row is present */
                const V c = cq - missing_squares<V>(centre, 0, missing_bits(r, 0, n));
                keep_least(r, (splat(squares[r], V{}) + c) - two * abs(load(direct[r], V{})));
            }
        }
    } else {
        for (int r = 0; r < nrows; r++)
            exact[nexact++] = r;
    }
    if (!nexact)
        return;
    int e = 0;
    for (; e + w <= n; e += w) {
        V v[w];
        transpose(centre, (size_t)e, v);
        for (int q = 0; q < w; q++)
            store(packed + (size_t)(e + q) * w, v[q]);
    }
    for (; e < n; e++)
        store(packed + (size_t)e * w, gather(centre, (size_t)e, V{}));
    for (int g = 0; g < nexact; g += tile_rows) {
        const int rows_here = nexact - g < tile_rows ? nexact - g : tile_rows;
        double *d[tile_rows], *s[tile_rows]; /* the rows' sums, free before the scan */
        const double *rows[tile_rows];
        for (int q = 0; q < tile_rows; q++) {
            const int r = exact[g + (q < rows_here ? q : 0)];
            d[q] = direct[r];
            s[q] = flipped[r];
            store(d[q], splat(0.0, V{}));
            store(s[q], splat(0.0, V{}));
            rows[q] = row[r];
        }
        tile_sums<V, true>(rows_here, packed, rows, 0, n, d, s);
        TOVRANE_COUNT(lanes_summed, rows_here * w * n);
        for (int q = 0; q < rows_here; q++)
            keep_least(exact[g + q], lane_min(load(d[q], V{}), load(s[q], V{})));
    }
}

/* Each row's seed, measured exactly as a candidate is. */
template <class V> void BlockedPass<V>::measure_seeds()
{
    measure_each_row(0, [&](int r) { return seed[r]; },
                     [&](int r, Sums s) {
                         double v;
                         const int code = code_and_sum(s, &v);
                         seed_score[r] = __builtin_inf();
                         if (code == 0)
                             return;
                         /* v's own sign cleared: a masked add rewritten as
                          * the add of -0 (as Clang does to a blend) leaves a
                          * sum of -0 under downward rounding. */
                         const double kept = __builtin_fabs(v);
                         seed_kept[r] = code > 0 ? kept : -kept;
                         const double d = __builtin_sqrt(v / (double)s.count);
                         /* tau leaves out lanes farther than d wherever they
                          * lie in the scan, which a row with no best may not
                          * do where some distance is NaN: it takes its first
                          * comparable lane whatever the distance, and a NaN
                          * taken there is kept. A NaN needs infinities in
                          * both the row and a centre, so a row with one
                          * keeps tau at +inf. A finite xnorm, its present
                          * squares' sum, rules one out (an infinite square
                          * stays infinite in every rounding mode). */
                         if (d < tau[r] && ((filters && xnorm[r] < __builtin_inf()) || !has_infinity<V>(row[r], nvar)))
                             tau[r] = d;
                         helped += !deferred[r] && (!best[r].have || d < 0.9 * best[r].d);
                         seed_score[r] = d; /* its score is spent: settle_deferred reads d */
                     });
}

/* The sum of squares of row p's present entries [from, to), in no fixed
 * order (the filter's margin allows any): four chains of w lanes, then
 * single vectors, the last one masked. */
template <class V> double BlockedPass<V>::present_squares(const double *p, size_t from, size_t to) const
{
    using namespace simd;
    const V zero = splat(0.0, V{});
    V part[4] = {zero, zero, zero, zero};
    size_t e = from;
    for (; e + 4 * w <= to; e += 4 * w)
        for (int k = 0; k < 4; k++) {
            const V v = load(p + e + (size_t)k * w, V{});
            add_where(part[k], comparable(v, v), v * v);
        }
    for (int k = 0; e < to; e += w, k++) {
        const V v = e + w <= to ? load(p + e, V{}) : load_lanes(p + e, to - e, V{});
        add_where(part[k], comparable(v, v), v * v);
    }
    alignas(64) double lane[w];
    store(lane, (part[0] + part[1]) + (part[2] + part[3]));
    double x = 0.0;
    for (int t = 0; t < w; t++)
        x += lane[t];
    return x;
}

/* Pruning from the current centre. Where the centres have no missing
 * entry, every pair of a row has m = its present count, and over the
 * row's present entries P the distance min(|a - b|, |a + b|)_P is a
 * metric on the classes {v, -v}: |x - s1 s2 z| <= |x - s1 y| + |s1 y -
 * s1 s2 z|. So with W = min(D, S)_P of the row and its current centre k
 * and U = min(D, S)_P of k and a candidate j, the row's own sum for j is
 * at least (sqrt(U) - sqrt(W))^2, which is above W wherever U > 4 W: j
 * cannot be strictly closer than k, and where that holds for every
 * active j the scan ends at k, the row done once its current centre is
 * measured. U is bounded below without P: the whole min(D, S) of k and j
 * is at least nvar A^2, with A = apart[k], and the terms P leaves out are
 * at most C = the sum over the row's missing entries of (|c_k| + the
 * greatest |c_j| of the active centres)^2.
 *
 * The margin. Each sum the exact path forms adds terms >= 0 in order, so
 * it is within g = (nvar + 2) 2^-52 of the exact sum, relatively, in any
 * rounding mode, plus nvar 2^-1021 for the underflows of FTZ (DAZ zeroes
 * inputs alike in every computation, which the inequality does not mind);
 * an overflow only raises a sum to the largest double or more. The
 * distances of centre pairs, d' = sqrt(v' / nvar), are then within
 * (nvar + 8) 2^-52 of the exact ones, plus 2^-510; apart[k] holds at most
 * (1 - 2^-19) d' for every active j != k (the product's rounding and the
 * truncation to 16 bits only lower it), and only where d' >= 2^-450,
 * so that the 2^-510 stays relative: nvar A^2 (1 + 2^-19) <= the exact
 * sum, for nvar <= 2^20. The test, with v' the current centre's kept sum,
 *     nvar A^2 (1 - 2^-17) - C (1 + 2^-17) > 4 (v' + 2^-900) (1 + 2^-16),
 * its roundings and C's (nvar + 3) 2^-52 included, then gives U >
 * 4 W (1 + 2^-17) + 2^-899, so that the sum the exact path would form for
 * j is at least v': its quotient and root are not below the current
 * centre's, and the scan, which takes only a strictly smaller distance,
 * does not take j. NaN distances need infinities, which the table's
 * centres do not hold; a row with an infinity has v' = inf, and an
 * infinite or NaN v' fails the test. */
template <class V> bool BlockedPass<V>::build_apart()
{
    const int n = ncen < apart_centres ? ncen : apart_centres;
    if (nvar > ((size_t)1 << 20))
        return false;
    bool usable[apart_centres]; /* complete and finite */
    for (int j = 0; j < ncen; j++) {
        if (!active[j] && j >= n)
            continue;
        const double *c = cen + (size_t)j * nvar;
        bool finite = true;
        for (size_t e = 0; e < nvar; e++)
            finite &= c[e] - c[e] == 0.0; /* false for NaN and infinities */
        if (!finite && active[j])
            return false;
        if (j < n)
            usable[j] = finite;
    }
    double nearest[apart_centres];
    for (int j = 0; j < n; j++)
        nearest[j] = __builtin_inf();
    /* At eight lanes, four pairs a batch, in four-lane vectors: the
     * eight-lane transposes' storage would stack on this frame's. */
    constexpr int batch = w == 8 ? 4 : w;
    const double *x[w], *y[w];
    int from[w], to[w], pairs = 0;
    auto flush = [&] {
        Sums s[w];
        for (int t = pairs; t < w; t++)
            x[t] = x[0], y[t] = y[0];
        const int lanes = measure_few_pairs<V, false>(nvar, x, y, s, pairs);
        TOVRANE_COUNT(apart_lanes, lanes * nvar);
        (void)lanes;
        for (int t = 0; t < pairs; t++) {
            const double v = s[t].flipped >= s[t].direct ? s[t].direct : s[t].flipped;
            const double d = __builtin_sqrt(v / (double)nvar);
            const int a = from[t], b = to[t];
            if (active[b] && d < nearest[a])
                nearest[a] = d;
            if (b < n && active[a] && d < nearest[b])
                nearest[b] = d;
        }
        pairs = 0;
    };
    for (int a = 0; a < n; a++)
        for (int b = a + 1; usable[a] && b < ncen; b++) {
            if (b < n ? !usable[b] || !(active[a] || active[b]) : !active[b])
                continue;
            x[pairs] = cen + (size_t)a * nvar;
            y[pairs] = cen + (size_t)b * nvar;
            from[pairs] = a;
            to[pairs++] = b;
            if (pairs == batch)
                flush();
        }
    if (pairs)
        flush();
    for (int j = 0; j < apart_centres; j++) {
        const double t = j < n && usable[j] ? nearest[j] : 0.0;
#if defined(TOVRANE_PRUNE_MARGIN_FAULT) /* a fault the suite must catch: no margin, rounded up */
        apart[j] = t >= 0x1p-450 ? pack_apart(t < 0x1p100 ? t : 0x1p100, true) : 0;
#else
        apart[j] = t >= 0x1p-450 ? pack_apart((t < 0x1p100 ? t : 0x1p100) * (1.0 - 0x1p-19), false) : 0;
#endif
    }
    return true;
}

/* Bit e: entry from + e of row r is missing, e < n <= 64, from + n <= nvar. */
template <class V> inline uint64_t BlockedPass<V>::missing_bits(int r, size_t from, int n) const
{
    const uint64_t word = low_bits(n);
    if constexpr (missing_words == 1) /* the form before: Clang's eight-lane emulation takes 64 bytes less */
        return (from ? ~present_bits<V>(row[r] + from, n) : missing[r][0]) & word;
    const size_t q = from / 64, b = from % 64;
    const bool straddles = b + (size_t)n > 64; /* b > 0 then */
    if (q + straddles < (size_t)missing_words) {
        const uint64_t bits = missing[r][q] >> b | (straddles ? missing[r][q + 1] << (64 - b) : 0);
        return bits & word;
    }
    return ~present_bits<V>(row[r] + from, n) & word;
}

/* Of the rows from slot from on, those done once their current centre is
 * measured (see build_apart) leave the super-block; the others move up. */
template <class V> void BlockedPass<V>::prune_settled(int from)
{
    int kept = from;
    for (int r = from; r < nrows; r++)
        if (!(best[r].have && k[r] < apart_centres && apart[k[r]] && pruned(r))) {
            row[kept] = row[r];
            k[kept] = k[r];
            best[kept] = best[r];
            present[kept] = present[r];
            at[kept] = at[r];
            for (int q = 0; q < missing_words; q++)
                missing[kept][q] = missing[r][q];
            complete_row[kept] = complete_row[r];
            kept++;
        }
    nrows = kept;
}

/* The test of build_apart's comment for row r, whose current centre has
 * an entry in the table. Rows missing more entries than pay for C's
 * lookups are not tried. */
template <class V> bool BlockedPass<V>::pruned(int r)
{
    const int gaps = (int)nvar - present[r];
    if (gaps && (size_t)gaps * (size_t)ncen > 4 * nvar)
        return false;
    const double *own = cen + (size_t)k[r] * nvar;
    double c = 0.0;
    for (size_t c0 = 0; gaps && c0 < nvar; c0 += 64) {
        const int len = nvar - c0 < 64 ? (int)(nvar - c0) : 64;
        for (uint64_t gaps_here = missing_bits(r, c0, len); gaps_here; gaps_here &= gaps_here - 1) {
            const size_t e = c0 + (size_t)lowest_bit(gaps_here);
            double most = 0.0; /* over every active centre, k too: no less than over j != k */
            for (int j = 0; j < ncen; j++) {
                const double a = active[j] ? __builtin_fabs(cen[(size_t)j * nvar + e]) : 0.0;
                most = a > most ? a : most;
            }
            const double t = __builtin_fabs(own[e]) + most;
            c += t * t;
        }
    }
    const double a = unpack_apart(apart[k[r]]);
#if defined(TOVRANE_PRUNE_MARGIN_FAULT) /* a fault the suite must catch: no margin */
    const bool done = (double)nvar * (a * a) - c > 4.0 * best[r].v;
#else
    const bool done = (double)nvar * (a * a) * (1.0 - 0x1p-17) - c * (1.0 + 0x1p-17) >
                      4.0 * (best[r].v + 0x1p-900) * (1.0 + 0x1p-16);
#endif
    stayed += done;
    TOVRANE_COUNT(rows_pruned, done);
    return done;
}

/* Rows [first, first + count) of the call enter the super-block's free
 * slots: their current centres are measured, and the rows pruning leaves
 * done (prune_settled) go at once. */
template <class V> int BlockedPass<V>::admit(const double *data, int first, int count)
{
    const int from = nrows;
    for (int i = 0; i < count; i++) {
        const int r = from + i;
        row[r] = data + (size_t)(first + i) * nvar;
        at[r] = first + i;
        best[r] = Best{};
        k[r] = -1;
        int p = 0;
        for (int q = 0; q < missing_words; q++)
            missing[r][q] = 0;
        for (size_t c0 = 0; c0 < nvar; c0 += 64) {
            const int len = nvar - c0 < 64 ? (int)(nvar - c0) : 64;
            const uint64_t bits = present_bits<V>(row[r] + c0, len);
            p += popcount64(bits);
            if (c0 / 64 < (size_t)missing_words)
                missing[r][c0 / 64] = ~bits & low_bits(len);
        }
        present[r] = p;
        complete_row[r] = p == (int)nvar;
    }
    nrows = from + count;
    const int changed = settle_currents(from);
    if (pruning)
        prune_settled(from);
    return changed;
}

/* The scan of the admitted rows against every active centre. */
template <class V> int BlockedPass<V>::scan()
{
    for (int r = nrows; r < superblock_rows; r++) { /* unused slots repeat row 0 and decide nothing */
        row[r] = row[0];
        at[r] = at[0];
        best[r] = Best{};
        k[r] = -1;
        deferred[r] = false;
        present[r] = 0;
        complete_row[r] = false;
        no_memset();
    }
    int changed = 0;
    bounding = false;
    helped = 0;
    if constexpr (filters)
        for (int r = 0; r < superblock_rows; r++) {
            const bool judged = filtering && r < nrows && present[r] > 0;
            const size_t first = first_check - skew; /* < nvar */
            xhead[r] = judged ? present_squares(row[r], 0, first) : 0.0;
            xnorm[r] = judged ? xhead[r] + present_squares(row[r], first, nvar) : __builtin_inf();
            xhead[r] = xnorm[r] < __builtin_inf() ? xhead[r] : 0.0;
            bounding |= xnorm[r] < __builtin_inf();
        }
    for (int r = 0; r < nrows; r++) {
        tau[r] = best[r].have ? best[r].d : __builtin_inf();
        seed[r] = -1;
        seed_score[r] = __builtin_inf();
        no_memset();
    }
    auto blocks = [&](bool scan) {
        count = 0;
        int b = 0;
        auto block = [&] {
            for (int t = count; t < w; t++) {
                index[t] = -2; /* no row's assignment */
                centre[t] = centre[0];
            }
            constexpr bool apart = BlockedPass<V>::w == 8;
            if (scan) {
                in_frame<apart>([&] { prepare_block(b); });
                if constexpr (BlockedPass<V>::filters)
                    if (bounding)
                        in_frame<apart>([&] { bound_block(); });
                for (int r = 0; r < nrows; r++)
                    stopped[r] |= settled[r] == (1 << w) - 1;
                if constexpr (BlockedPass<V>::filters)
                    if (bounding)
                        measure_survivors();
                in_frame<true>([&] { sum_block(); }); /* at every width: its tiles' storage is its own */
                changed |= in_frame<apart>([&] { return decide_block(); });
            } else {
                in_frame<apart>([&] { seed_block(b); });
            }
            b++;
            count = 0;
        };
        for (int j = 0; j < ncen; j++) {
            if (active[j] == 0)
                continue;
            index[count] = j;
            centre[count] = cen + (size_t)j * nvar;
            if (++count == w)
                block();
        }
        if (count)
            block();
    };
    if (seeding) {
        blocks(false);
        measure_seeds();
    }
    if (deferring)
        changed |= settle_deferred();
    blocks(true);
    complete_known = true;
    for (int r = 0; r < nrows; r++)
        stayed += k[r] >= 0 && assign[at[r]] == k[r];
    return changed;
}

/* ---- Short rows: a row a lane ----
 * Rows of at most short_entries entries go w to a vector, a row a lane,
 * and meet the active centres in index order, each centre's entries
 * broadcast against the rows'. Each lane is the plain pass for its row: D
 * and S summed term for term in entry order (a masked term dropped, as in
 * tile_sums), then settle_current's and take_if_closer's decisions, centre
 * after centre, with no bound. A centre is left unmeasured or undivided
 * only where no lane can take it (ShortGroup::offer, short_decide). Four
 * centres are summed at once, so that eight chains of adds are in flight.
 * On rows this short the blocked pass's packing of each block per
 * super-block and its lane-by-lane decisions cost as much as the sums (on
 * Zen 5, 50000 rows of 24 entries against 16 centres: 4.17 ms blocked,
 * 2.49 ms here). */
/* Rows of up to 64 entries; at eight lanes on 32-bit x86, whose eight
 * vector registers spill, 32 (MinGW's static chain: 6112 bytes with 64). */
template <class V> constexpr size_t short_entries = V::width == 8 && sizeof(void *) == 4 ? 32 : 64;
/* Entries kept transposed for the whole scan; those past them are
 * transposed again where a centre needs them (the early stop spares most
 * such on a converged pass). At eight lanes, 64 kept entries would take the
 * frames past the stack budget in the Clang and MinGW builds. */
template <class V> constexpr size_t short_kept = V::width == 8 ? 32 : 64;
#if defined(TOVRANE_EIGHT_LANES_ON_AVX2)
template <class V> constexpr bool short_emulated = V::width == 8;
#else
template <class V> constexpr bool short_emulated = false;
#endif
constexpr int short_centres = 4;

/* Centres the row-a-lane pass's bound takes at once: eight chains of
 * multiply-adds, enough to keep the units busy with four lanes too; four
 * in the emulation, whose sixteen registers would spill eight (its frame
 * went past the stack budget with Clang). */
template <class V> constexpr int bound_centres = short_emulated<V> ? short_centres : 8;

enum class ShortSums { plain, rows_masked, masked };

/* Entries [from, to) added to D, S (and for masked, m) of the w rows in xt
 * against short_centres centres. plain: nothing is missing; rows_masked:
 * the centres are complete, so only the rows' missing entries drop terms. */
template <class V, ShortSums Mode, class Group>
inline void short_sums(Group &g, const double *const *c, size_t from, size_t to, V *d, V *s, V *m)
{
    using namespace simd;
    const V one = splat(1.0, V{});
    g.entries(from, to, [&](size_t e, V x) {
        const auto present = comparable(x, x);
        TOVRANE_UNROLL
        for (int q = 0; q < short_centres; q++) {
            const V ce = splat(c[q][e], V{});
            const V a = ce - x, b = ce + x;
            if (Mode == ShortSums::plain) {
                d[q] = d[q] + a * a;
                s[q] = s[q] + b * b;
            } else {
                const auto both = Mode == ShortSums::masked ? comparable(ce, x) : present;
                add_where(d[q], both, a * a);
                add_where(s[q], both, b * b);
                if (Mode == ShortSums::masked)
                    add_where(m[q], both, one);
            }
        }
    });
}

/* The running bests of the w rows of a vector, lane by lane: distance,
 * kept sum, comparable count, centre and orientation code. */
template <class V> struct ShortBests {
    V d, v, m, centre, code;
    int have; /* lanes with a best */
};

/* Offers the quad's centres j[0] .. j[count-1], with sums d, s and counts
 * m, to the lanes open[q] whose rows have them as candidates, in index
 * order; returns the lanes that took one. A lane is closed to a centre
 * when its best has the same m and a kept sum not above the candidate's
 * (or NaN): the quotient and root are then not below the best's in every
 * rounding mode and with DAZ and FTZ (both are monotone), and a NaN best
 * is never displaced. That test is made against the bests held before the
 * quad, which only come closer within it. */
template <class V>
inline int short_decide(const int *j, int count, const int *open, const V *d, const V *s, const V *m,
                        ShortBests<V> &best)
{
    using namespace simd;
    const V zero = splat(0.0, V{}), one = splat(1.0, V{});
    int still[short_centres], any = 0;
    for (int q = 0; q < count; q++) {
        still[q] = open[q] & bits(greater(m[q], zero)) &
                   ~(best.have & lanes_equal(m[q], best.m) & ~lanes_below(kept_sum(d[q], s[q]), best.v));
        any |= still[q];
    }
    if (!any)
        return 0;
    V dist[short_centres];
    for (int q = 0; q < count; q++)
        dist[q] = sqrt(kept_sum(d[q], s[q]) / m[q]);
    int took = 0;
    for (int q = 0; q < count; q++) {
        const int take = still[q] & (~best.have | lanes_below(dist[q], best.d));
        const auto where = lanes_where(take, V{});
        const auto direct = lanes_where(lanes_not_below(s[q], d[q]), V{}); /* S >= D: +1 */
        best.d = select(where, dist[q], best.d);
        best.v = select(where, kept_sum(d[q], s[q]), best.v);
        best.m = select(where, m[q], best.m);
        best.centre = select(where, splat((double)j[q], V{}), best.centre);
        best.code = select(where, select(direct, one, zero - one), best.code);
        best.have |= take;
        took |= take;
    }
    return took;
}

/* The row-a-lane pass notes once a call which of the first known_centres
 * active centres have no missing entry, a bit each. */
constexpr int known_centres = 256;

/* Whether active centre j has no missing entry: its bit in known, or for a
 * centre past the first known_centres, by looking. */
template <class V> inline bool centre_complete(const uint64_t *known, const double *cen, int j, size_t n)
{
    if (j < known_centres)
        return (known[j / 64] >> (j % 64) & 1) != 0;
    const uint64_t all = low_bits(n);
    return present_bits<V>(cen + (size_t)j * n, (int)n) == all;
}

/* A vector of rows, transposed, and their state through the scan. */
template <class V, bool Split> struct ShortGroup {
    static constexpr int w = V::width;
    static constexpr size_t kept = short_kept<V>;
    alignas(64) double xt[kept * w]; /* entry e < kept of each row at xt[e * w] */
    /* Split: the rows are longer than kept. w entries past it, transposed
     * again (transpose_chunk). */
    alignas(64) double chunk[Split ? w * w : 1];
    const double *row[w];
    size_t n;
    int rows, valid;   /* rows of the vector; lanes past them repeat the first and decide nothing */
    int all_present;   /* lanes whose row has no missing entry */
    int some_present;  /* lanes whose row has a present entry */
    int had;           /* lanes whose row has a current centre, read or not */
    uint64_t missing[w]; /* bit e: entry e of the lane's row is missing */
    V present;         /* the rows' present entries, counted */
    V own;             /* the rows' centres after the current-centre step, -1 for none */

    /* f(e, x) for e in [from, to), x lane t the entry e of row t. */
    template <class F> void entries(size_t from, size_t to, F f)
    {
        using namespace simd;
        size_t e = from;
        for (; e < to && (!Split || e < kept); e++)
            f(e, load(xt + e * w, V{}));
        if (!Split)
            return;
        for (; e + w <= to; e += w) { /* e is a multiple of w: kept and from are */
            transpose_chunk(e);
            for (int k = 0; k < w; k++)
                f(e + k, load(chunk + k * w, V{}));
        }
        for (; e < to; e++)
            f(e, gather(row, e, V{}));
    }
    void transpose_chunk(size_t e)
    {
        using namespace simd;
        V x[w];
        transpose(row, e, x);
        TOVRANE_UNROLL
        for (int k = 0; k < w; k++)
            store(chunk + k * w, x[k]);
    }

    void load_rows(const double *data, int first);
    /* own: the rows' current centres, -1 where none or outside. */
    void note_own(int ncen, const int *assign)
    {
        alignas(64) double current[w];
        for (int t = 0; t < w; t++) {
            const int k = t < rows ? assign[t] : -1;
            current[t] = outside(k, ncen) ? -1 : k;
        }
        own = simd::load(current, V{});
    }
    int settle_currents(const double *cen, int ncen, const int *assign, bool centres_complete, ShortBests<V> &best);
    int offer(const double *const *c, const int *j, int count, bool centres_complete, const int *closed,
              ShortBests<V> &best);
    void write(const ShortBests<V> &best, int *assign, int *sign) const;
};

template <class V, bool Split> inline void ShortGroup<V, Split>::load_rows(const double *data, int first)
{
    using namespace simd;
    for (int t = 0; t < w; t++)
        row[t] = data + (size_t)(first + (t < rows ? t : 0)) * n;
    const size_t stored = n < kept ? n : kept;
    size_t e = 0;
    for (; e + w <= stored; e += w) {
        V v[w];
        transpose(row, e, v);
        TOVRANE_UNROLL
        for (int q = 0; q < w; q++)
            store(xt + (e + q) * w, v[q]);
    }
    for (; e < stored; e++)
        store(xt + e * w, gather(row, e, V{}));
    /* Each row's present entries, counted from its bits (n <= 64). */
    alignas(64) double count[w];
    all_present = 0;
    const uint64_t whole = low_bits(n);
    for (int t = 0; t < w; t++) {
        const uint64_t bits = present_bits<V>(row[t], (int)n);
        missing[t] = ~bits & whole;
        const int p = popcount64(bits);
        count[t] = p;
        all_present |= (p == (int)n) << t;
    }
    present = load(count, V{});
    some_present = valid & bits(greater(present, splat(0.0, V{})));
}

/* The rows' current centres, whatever their flags: settle_current lane by
 * lane. Returns the lanes reset. */
template <class V, bool Split>
inline int ShortGroup<V, Split>::settle_currents(const double *cen, int ncen, const int *assign,
                                                 bool centres_complete, ShortBests<V> &best)
{
    using namespace simd;
    const V zero = splat(0.0, V{}), one = splat(1.0, V{});
    best.d = best.v = best.m = best.centre = best.code = zero;
    best.have = 0;
    alignas(64) double current[w];
    const double *cp[w];
    int readable = 0;
    had = 0;
    for (int t = 0; t < w; t++) {
        const int k = t < rows ? assign[t] : -1;
        current[t] = k;
        cp[t] = cen;
        if (k == -1)
            continue;
        had |= 1 << t;
        if (outside(k, ncen)) { /* names no centre: reset */
            current[t] = -1;
            continue;
        }
        cp[t] = cen + (size_t)k * n;
        readable |= 1 << t;
    }
    if (readable) {
        V d = zero, s = zero, m = zero;
        /* Where every centre is complete, m is the row's present count,
         * and is not summed. */
        auto sums = [&](auto counted) {
            auto step = [&](V ce, V x) {
                const auto both = comparable(ce, x);
                const V a = ce - x, b = ce + x;
                add_where(d, both, a * a);
                add_where(s, both, b * b);
                if constexpr (decltype(counted)::value)
                    add_where(m, both, one);
            };
            size_t e = 0;
            for (; e + w <= n; e += w) {
                V c[w], x[w];
                transpose(cp, e, c);
                if (e < kept) {
                    TOVRANE_UNROLL
                    for (int q = 0; q < w; q++)
                        x[q] = load(xt + (e + q) * w, V{});
                } else {
                    transpose(row, e, x);
                }
                TOVRANE_UNROLL
                for (int q = 0; q < w; q++)
                    step(c[q], x[q]);
            }
            for (; e < n; e++)
                step(gather(cp, e, V{}), e < kept ? load(xt + e * w, V{}) : gather(row, e, V{}));
        };
        if (centres_complete) {
            sums(std::false_type{});
            m = present;
        } else {
            sums(std::true_type{});
        }
        TOVRANE_COUNT(current_lanes_summed, w * n);
        best.have = readable & bits(greater(m, zero));
        const V v = kept_sum(d, s);
        best.d = sqrt(v / m);
        best.v = v;
        best.m = m;
        best.centre = load(current, V{});
        best.code = select(lanes_where(lanes_not_below(s, d), V{}), one, zero - one);
    }
    const int reset = had & ~best.have;
    for (int left = reset; left; left &= left - 1) /* no comparable entry: the row has no centre */
        current[__builtin_ctz((unsigned)left)] = -1;
    own = load(current, V{});
    return reset;
}

/* The centres c[0 .. count-1], indices j[], measured and offered to the
 * rows that have them as candidates; returns the lanes that took one. */
template <class V, bool Split>
inline int ShortGroup<V, Split>::offer(const double *const *c, const int *j, int count, bool centres_complete,
                                       const int *closed, ShortBests<V> &best)
{
    using namespace simd;
    const V zero = splat(0.0, V{});
    int open[short_centres], any_open = 0;
    for (int q = 0; q < count; q++) {
        open[q] = some_present & ~lanes_equal(own, splat((double)j[q], V{}));
        TOVRANE_COUNT(candidate_entries_in_full, popcount64((unsigned)open[q]) * n);
        open[q] &= ~closed[q];
        any_open |= open[q];
    }
    if (!any_open) /* every lane's row has the centres closed or as its own */
        return 0;
    V d[short_centres], s[short_centres], m[short_centres];
    for (int q = 0; q < short_centres; q++)
        d[q] = s[q] = m[q] = zero;
    size_t summed = n;
    /* Split at eight lanes, GCC 12 gives the unmasked sums a 3.4 KB frame. */
    constexpr bool plain_allowed = !Split || w < 8;
    if (!centres_complete) {
        in_frame<short_emulated<V>>([&] { short_sums<V, ShortSums::masked>(*this, c, 0, n, d, s, m); });
    } else if (n <= stop_entries) {
        /* The sums' choice of form, written twice: one lambda for both
         * places made the early-stop loop 1.32 times slower (GCC 12, the
         * converged 20000x8x64 pass). */
        if (plain_allowed && all_present == (1 << w) - 1)
            in_frame<short_emulated<V>>([&] { short_sums<V, ShortSums::plain>(*this, c, 0, n, d, s, m); });
        else
            in_frame<short_emulated<V>>([&] { short_sums<V, ShortSums::rows_masked>(*this, c, 0, n, d, s, m); });
        for (int q = 0; q < count; q++)
            m[q] = present;
    } else {
        /* Early stop, on rows longer than two checks: every open lane has
         * a best of the same m whose kept sum neither partial sum is below.
         * Each term is a square, so a partial sum never exceeds the whole
         * in any rounding mode (under DAZ a sum read as zero is a
         * subnormal one, and then so is every partial sum before it). */
        const int same_m = best.have & lanes_equal(present, best.m);
        for (size_t e0 = 0; e0 < n; e0 += check_entries) {
            const size_t e1 = n - e0 < (size_t)check_entries ? n : e0 + check_entries;
            if (plain_allowed && all_present == (1 << w) - 1)
                in_frame<short_emulated<V>>([&] { short_sums<V, ShortSums::plain>(*this, c, e0, e1, d, s, m); });
            else
                in_frame<short_emulated<V>>([&] { short_sums<V, ShortSums::rows_masked>(*this, c, e0, e1, d, s, m); });
            if (e1 == n)
                break;
            int left = 0;
            for (int q = 0; q < count; q++)
                left |= open[q] & ~(same_m & lanes_not_below(d[q], best.v) & lanes_not_below(s[q], best.v));
            if (!left) {
                summed = e1;
                break;
            }
        }
        for (int q = 0; q < count; q++)
            m[q] = present;
    }
    TOVRANE_COUNT(lanes_summed, short_centres * w * summed);
    for (int q = 0; q < count; q++)
        TOVRANE_COUNT(candidate_entries_summed, popcount64((unsigned)open[q]) * summed);
    if (summed < n)
        return 0;
    /* The emulation's decisions in a frame of their own, beside the sums'
     * rather than under them (GCC 12: 6351 bytes in all, past the budget). */
    return in_frame<short_emulated<V>>([&] { return short_decide(j, count, open, d, s, m, best); });
}

/* One entry of short_bound: x lane t the entry e of row t, NaN where
 * missing, which enters as 0. */
template <class V>
__attribute__((target("fma"), always_inline)) inline void short_bound_step(const double *const *c, size_t e, V x,
                                                                         V &squares, V (&dot)[bound_centres<V>])
{
    using namespace simd;
    const V present = select(ordered(x), x, splat(0.0, V{}));
    squares = fused_mul_add(present, present, squares);
    TOVRANE_UNROLL
    for (int t = 0; t < bound_centres<V>; t++)
        dot[t] = fused_mul_add(present, splat(c[t][e], V{}), dot[t]);
}

/* The centres' squares at entry e taken off the bounds, in the lanes
 * missing (whose rows miss it); the other lanes are left as they are. */
template <class V>
__attribute__((target("fma"), always_inline)) inline void short_gap_step(const double *const *c, size_t e, int missing,
                                                                       V (&bound)[bound_centres<V>])
{
    using namespace simd;
    TOVRANE_UNROLL
    for (int t = 0; t < bound_centres<V>; t++) {
        const V ce = splat(c[t][e], V{});
        bound[t] = fused_neg_mul_add_where(missing, ce, ce, bound[t]);
    }
}

/* What short_bound's Own form found of the rows' own centres. */
struct OwnBound {
    const int *assign; /* in: the rows' assignments */
    int ncen;          /* in */
    int closed[8];     /* as short_bound's closed */
    int enclosed;      /* lanes whose own centre's sums the bound encloses: their closures hold */
    int decided;       /* of them, the lanes that keep their centre: every other closed, the code known */
    int plus;          /* of the decided, those whose code is +1 */
};

/* The lower-bound filter of the row-a-lane pass, for the vector's rows
 * against the active centres group[t], t < count: closed[t] gets the lanes
 * whose row cannot take centre group[t], its distance as the exact sums
 * would form it being strictly greater than the lane's best, a distance
 * measured exactly (the argument of bound_block). Lanes with no best, or a
 * NaN one, have limit +inf or NaN and close nothing; so does a centre with
 * a missing entry, whose m would not be the row's present count, and a
 * lane where X + Cw is not below 2^1000 (an infinity, or squares that
 * could overflow): no NaN distance is possible where a lane closes.
 *
 * The bound is bound_block's with its prefix the whole row: X, the row's
 * present squares, and P, the products of its present entries with the
 * centre, summed in no fixed order and fused; Cw, the centre's squares
 * over all its entries (whole, when the caller has them). Then lo =
 * ((X' + Cw') - 2|P'|) - ((n + 16) 2^-49 (X' + Cw') + (n + 16) 2^-1000),
 * less the centre's squares where the row is missing, each taken off by
 * one fused operation (at the entries some row of the vector misses), and
 * a lane closes where lo > m limit, limit = d^2 (1 + 2^-44 + (n + 16)
 * 2^-50) + 2^-960 for its best's distance d, m its row's present count.
 * The margin is bound_block's: there Cm' (within g(n + 1) Cw) and two
 * roundings form B' = (X' + (Cw' - Cm')) - 2|P'|; here the k <= n squares
 * taken off one by one round once each, every partial value within
 * X + Cw + M of 0, so |lo + M - vp| <= (4n + 8) u (1 + g) (X + Cw), and M,
 * 8 (n + 16) u (X' + Cw'), is still more than twice that.
 *
 * Own: the rows' current centres (g.own, from own->assign) are not yet
 * summed, and the bound stands in for them where it can. Take a lane whose
 * own centre is the group's centre k, with X + Cw below 2^1000 and a
 * present entry, lo and M centre k's bound and margin term there. Over
 * the whole row vp = v, within M / 2 of lo + M, and the exact path's kept
 * sum v' adds n terms >= 0 in order, so v' <= v (1 + g(n + 2)) plus the
 * underflow terms above: v' <= H = (lo + 3 M)(1 + slack) + 2^-960, its
 * own roundings included. The lane closes centre t where lo_t > H: then
 * v'_t > v' (lo_t <= v'_t (1 + 2 g(n + 2)), as above), and with m the
 * row's present count for both, centre t's quotient and root are not
 * below those of the own centre, which the scan takes first. Its code is
 * that of S' >= D': S - D = 4P over the row's present entries, D' and S'
 * lie within g(n + 2) D and g(n + 2) S of D and S (plus underflow) and P'
 * within g(n + 1)(X + Cw) / 2 of P, so where |P'| > M, S' - D' has the
 * sign of P' and is not 0. A lane with every other centre closed and its
 * code known keeps its centre with that code whatever its exact sums,
 * which are not formed. */
template <class V, bool Split, bool Own = false>
__attribute__((target("fma"), noinline)) void short_bound(ShortGroup<V, Split> &g, const double *cen,
                                                          const int *group, int count, const uint64_t *known,
                                                          const double *whole, const ShortBests<V> &best,
                                                          int *closed, OwnBound *own = nullptr)
{
    using namespace simd;
    constexpr int w = V::width, nc = bound_centres<V>, cap = nc > w ? nc : w;
    const size_t n = g.n, kept = Split ? g.kept : n;
    if constexpr (Own)
        g.note_own(own->ncen, own->assign);
    const double *c[cap];
    bool complete[cap];
    for (int t = 0; t < cap; t++) { /* unused places repeat the first */
        const int j = group[t < count ? t : 0];
        c[t] = cen + (size_t)j * n;
        complete[t] = centre_complete<V>(known, cen, j, n);
    }
    V squares = splat(0.0, V{}), sums[nc];
    TOVRANE_UNROLL
    for (int t = 0; t < nc; t++)
        sums[t] = squares;
    size_t e = 0;
    for (; e < kept; e++)
        short_bound_step(c, e, load(g.xt + e * w, V{}), squares, sums);
    if (Split) {
        for (; e + w <= n; e += w) {
            /* In registers where there are 32 of them: through the chunk,
             * each entry was stored and loaded again (on Zen 5 the steps
             * past the kept entries took 1.8 times those before). */
            if constexpr (!short_emulated<V>) {
                V x[w];
                transpose(g.row, e, x);
                TOVRANE_UNROLL
                for (int k = 0; k < w; k++)
                    short_bound_step(c, e + (size_t)k, x[k], squares, sums);
                continue;
            }
            g.transpose_chunk(e);
            TOVRANE_UNROLL
            for (int k = 0; k < w; k++)
                short_bound_step(c, e + (size_t)k, load(g.chunk + k * w, V{}), squares, sums);
        }
        for (; e < n; e++)
            short_bound_step(c, e, gather(g.row, e, V{}), squares, sums);
    }
    alignas(64) double cw[cap];
    if (whole)
        for (int t = 0; t < nc; t++)
            cw[t] = whole[t];
    else
        for (int t = 0; t < nc; t += w)
            store(cw + t, centre_squares<V>(c + t, 0, (int)n));
    const BoundMargin margin(n);
    const double relative = margin.relative, absolute = margin.absolute, slack = margin.slack, floor = margin.floor;
    const V ceiling = splat(0x1p1000, V{}), two = splat(2.0, V{}), zero = splat(0.0, V{});
    int fits[nc]; /* lanes where X + Cw is below 2^1000 */
    int mine[nc]; /* Own: lanes whose own centre is group[t] */
    V own_dot = zero, own_full = zero;
    TOVRANE_UNROLL
    for (int t = 0; t < nc; t++) { /* sums[t] becomes lo, the squares where rows miss still to take off */
        const V cwt = splat(cw[t], V{}), full = squares + cwt;
        fits[t] = bits(greater(ceiling, full));
        if constexpr (Own) {
            mine[t] = t < count && complete[t] ? lanes_equal(g.own, splat((double)group[t], V{})) : 0;
            const auto where = lanes_where(mine[t], V{});
            own_dot = select(where, sums[t], own_dot);
            own_full = select(where, full, own_full);
        }
        sums[t] = (full - two * abs(sums[t])) - (full * splat(relative, V{}) + splat(absolute, V{}));
    }
    uint64_t missing = 0; /* the entries some row of the vector misses */
    for (int r = 0; r < w; r++)
        missing |= g.missing[r];
    for (uint64_t b = missing; b; b &= b - 1) {
        const size_t f = (size_t)lowest_bit(b);
        short_gap_step(c, f, lanes_with_bit(g.missing, (unsigned)f, V{}), sums);
    }
    TOVRANE_COUNT(bound_lanes, w * nc * (n + (size_t)popcount64(missing)));
    if constexpr (!Own) {
        const V limit = select(lanes_where(best.have, V{}), best.d * best.d * splat(1.0 + slack, V{}) + splat(floor, V{}),
                               splat(__builtin_inf(), V{}));
        const V rhs = g.present * limit;
        TOVRANE_UNROLL
        for (int t = 0; t < nc; t++)
            closed[t] = t < count && complete[t] ? bits(greater(sums[t], rhs)) & fits[t] : 0;
    } else {
        (void)best;
        V own_lo = zero;
        int enclosed = 0;
        TOVRANE_UNROLL
        for (int t = 0; t < nc; t++) {
            own_lo = select(lanes_where(mine[t], V{}), sums[t], own_lo);
            enclosed |= mine[t] & fits[t];
        }
        enclosed &= g.some_present;
        const V margin_own = own_full * splat(relative, V{}) + splat(absolute, V{});
        const V high = (own_lo + splat(3.0, V{}) * margin_own) * splat(1.0 + slack, V{}) + splat(floor, V{});
        int open = 0;
        TOVRANE_UNROLL
        for (int t = 0; t < nc; t++) {
            closed[t] = t < count && complete[t] ? bits(greater(sums[t], high)) & fits[t] & enclosed : 0;
            if (t < count)
                open |= ~(closed[t] | mine[t]);
        }
        own->enclosed = enclosed;
        own->decided = enclosed & ~open & bits(greater(abs(own_dot), margin_own));
        own->plus = own->decided & bits(greater(own_dot, zero));
    }
}

/* A row that had a centre or took one is written: its best, or -1 and 0
 * after a reset; any other keeps its sign. */
template <class V, bool Split> void ShortGroup<V, Split>::write(const ShortBests<V> &best, int *assign, int *sign) const
{
    alignas(64) double centre[w], code[w];
    store(centre, best.centre);
    store(code, best.code);
    for (int t = 0; t < rows; t++) {
        if (best.have >> t & 1) {
            assign[t] = (int)centre[t];
            sign[t] = (int)code[t];
        } else if (had >> t & 1) {
            assign[t] = -1;
            sign[t] = 0;
        }
    }
}

/* Split: rows longer than the kept entries, whose steps go in frames of
 * their own, so that their vectors' storage does not add up in the frame
 * that holds the kept entries. The emulation's eight lanes, two halves a
 * vector, take every step and sum apart: its frames stand in for the
 * real set's within the budget. */
template <class V, bool Split, bool Bounded>
__attribute__((noinline)) int short_rows_censearch(int nrow, int ncen, int nvar, const double *data,
                                                   const double *cen, const int *active, int *assign, int *sign)
{
    constexpr int w = V::width;
    const size_t n = (size_t)nvar;
    const uint64_t whole = low_bits(n);
    /* Bit j: active centre j < known_centres has no missing entry. */
    uint64_t known[known_centres / 64] = {0, 0, 0, 0};
    /* Of all centres, active or not (any may be a row's current one),
     * looked at where there are no more than known_centres. */
    bool every_complete = ncen <= known_centres;
    for (int j = 0; j < ncen && j < known_centres; j++) {
        const bool complete = present_bits<V>(cen + (size_t)j * n, nvar) == whole;
        every_complete &= complete;
        if (active[j] != 0)
            known[j / 64] |= (uint64_t)complete << (j % 64);
    }
    ShortGroup<V, Split> g;
    g.n = n;
    constexpr bool apart = Split || short_emulated<V>;
    constexpr int nc = bound_centres<V>;
    static_assert(nc % short_centres == 0 && (nc % w == 0 || nc < w), "whole quads; a group's Cw in vectors");
    /* The bound's Cw of the first group's centres, summed once a call. */
    double first_whole[Bounded ? nc : 1];
    int first_group[Bounded ? nc : 1] = {}, first_count = 0;
    if constexpr (Bounded) {
        for (int j = 0; j < ncen && first_count < nc; j++)
            if (active[j] != 0)
                first_group[first_count++] = j;
        for (int t = 0; t < nc; t++) {
            const double *cj = cen + (size_t)first_group[t < first_count ? t : 0] * n;
            double sum = 0.0;
            for (size_t e = 0; first_count && e < n; e++)
                sum += cj[e] * cj[e];
            first_whole[t] = sum;
        }
    }
    /* Where the active centres are one group and every centre is complete,
     * the bound runs before the current centres are summed, and a row it
     * keeps at its centre is not summed at all (short_bound's Own form). */
    bool one_group = Bounded && every_complete && first_count > 0;
    for (int j = 0; one_group && j < ncen; j++)
        one_group = active[j] == 0 || j <= first_group[first_count - 1];

    OwnBound own;
    own.ncen = ncen;
    static_assert(nc <= (int)(sizeof own.closed / sizeof *own.closed), "a group's closures");
    int changed = 0;
    for (int i0 = 0; i0 < nrow; i0 += w) {
        g.rows = nrow - i0 < w ? nrow - i0 : w;
        g.valid = (1 << g.rows) - 1;
        in_frame<apart>([&] { g.load_rows(data, i0); });
        ShortBests<V> best;
        own.enclosed = 0;
        /* Only a vector whose rows all have active current centres can be
         * kept whole (the others' first step is the exact one anyway). */
        bool all_current = one_group;
        for (int t = 0; all_current && t < g.rows; t++) {
            const int k = assign[i0 + t];
            all_current = k != -1 && !outside(k, ncen) && active[k] != 0;
        }
        if constexpr (Bounded) if (all_current) {
            own.assign = assign + i0;
            short_bound<V, Split, true>(g, cen, first_group, first_count, known, first_whole, best, own.closed, &own);
            if (own.decided == g.valid) {
                for (int t = 0; t < g.rows; t++) {
                    sign[i0 + t] = own.plus >> t & 1 ? 1 : -1;
                    no_memset(); /* nor vectorised: Clang's vector form took 320 bytes of this frame */
                }
                continue;
            }
        }
        changed |= in_frame<apart>([&] { return g.settle_currents(cen, ncen, assign + i0, every_complete, best); }) != 0;
        /* The active centres in index order, short_centres at a time. */
        if constexpr (!Bounded) for (int j = 0; j < ncen;) {
            int quad[short_centres], count = 0;
            for (; j < ncen && count < short_centres; j++)
                if (active[j] != 0)
                    quad[count++] = j;
            if (!count)
                break;
            const double *c[short_centres];
            bool centres_complete = true;
            for (int q = 0; q < short_centres; q++) { /* unused places repeat the first */
                const int jq = quad[q < count ? q : 0];
                c[q] = cen + (size_t)jq * n;
                centres_complete &= centre_complete<V>(known, cen, jq, n);
            }
            const int none[short_centres] = {};
            changed |= in_frame<apart>([&] { return g.offer(c, quad, count, centres_complete, none, best); }) != 0;
        }
        /* With the bound, bound_centres<V> at a time for the bound and
         * short_centres at a time for the sums. */
        if constexpr (Bounded) for (int j = 0; j < ncen;) {
            const bool first = j == 0;
            int group[nc], count = 0;
            for (; j < ncen && count < nc; j++)
                if (active[j] != 0)
                    group[count++] = j;
            if (!count)
                break;
            int closed[nc] = {};
            if (all_current && !(best.have & ~own.enclosed)) /* the Own form's closures hold for every lane with a best */
                for (int t = 0; t < nc; t++)
                    closed[t] = own.closed[t];
            else if (best.have)
                short_bound<V, Split>(g, cen, group, count, known, first ? first_whole : nullptr, best, closed);
            for (int q0 = 0; q0 < count; q0 += short_centres) {
                const int in_quad = count - q0 < short_centres ? count - q0 : short_centres;
                const double *cq[short_centres];
                bool centres_complete = true;
                for (int q = 0; q < short_centres; q++) { /* unused places repeat the quad's first */
                    const int jq = group[q0 + (q < in_quad ? q : 0)];
                    cq[q] = cen + (size_t)jq * n;
                    centres_complete &= centre_complete<V>(known, cen, jq, n);
                }
                changed |= in_frame<apart>([&] {
                    return g.offer(cq, group + q0, in_quad, centres_complete, closed + q0, best);
                }) != 0;
            }
        }
        g.write(best, assign + i0, sign + i0);
    }
    return changed;
}

template <class V>
__attribute__((noinline)) int blocked_censearch(int nrow, int ncen, int nvar, const double *data, const double *cen,
                      const int *active, int *assign, int *sign)
{
    static_assert(sizeof(BlockedPass<V>) <= pass_storage, "the pass's storage fits its stack budget");
    constexpr int rows = BlockedPass<V>::superblock_rows;
    int changed = 0;
    BlockedPass<V> p;
    p.ncen = ncen;
    p.nvar = (size_t)nvar;
    p.cen = cen;
    p.active = active;
    p.complete_known = false;
    for (uint64_t &c : p.complete) {
        c = 0;
        no_memset();
    }
    /* Seeds are chosen while they pay: on rows long enough that the prefix
     * is a small part, while one row in eight of the last super-block found
     * a seed well below its current centre (or had none), and on every
     * sixteenth super-block to look again. */
    const bool long_rows = nvar >= 4 * seed_entries;
    p.seeding = long_rows;
    p.filtering = BlockedPass<V>::filters && nvar >= filter_entries;
    const size_t to_boundary = entries_to_boundary<V>(cen);
    p.skew = (uint8_t)(nvar % BlockedPass<V>::w == 0 && to_boundary ? BlockedPass<V>::w - to_boundary : 0);
    p.first_check = head_entries;
    p.bounds_started = p.bounds_left_first = 0;
    /* The table of centre distances is built once three rows in four of a
     * super-block kept their centres, and only while enough rows remain to
     * share its cost (about a sixteenth of theirs on a full scan). */
    p.pruning = false;
    bool may_prune = true;
    const int table_rows = 16 * (ncen < BlockedPass<V>::apart_centres ? ncen : BlockedPass<V>::apart_centres);
    p.assign = assign;
    p.sign = sign;
    p.nrows = 0;
    for (int next = 0, block = 0; next < nrow; block++) {
        /* Fill the super-block; while pruning, rows done at their current
         * centre leave room for more, taken while a vector of current
         * centres can be measured at once. */
        int admitted = 0;
        p.stayed = 0;
        p.seeding = long_rows && (p.seeding || block % 16 == 0);
        p.deferring = p.seeding && p.filtering && !p.pruning;
        do {
            const int take = nrow - next < rows - p.nrows ? nrow - next : rows - p.nrows;
            changed |= p.admit(data, next, take);
            next += take;
            admitted += take;
        } while (p.pruning && rows - p.nrows >= BlockedPass<V>::w && next < nrow);
        if (!p.nrows)
            continue;
        const int ahead = nrow - next < rows ? nrow - next : rows;
        p.ahead = (const char *)(data + (size_t)next * p.nvar);
        p.ahead_end = p.ahead + (size_t)ahead * p.nvar * sizeof(double);
        changed |= p.scan();
        p.place_first_check();
        p.seeding = p.helped * 8 >= p.nrows;
        if (may_prune && !p.pruning && p.stayed * 4 >= admitted * 3 && nrow - next >= table_rows)
            may_prune = p.pruning = p.build_apart();
        p.nrows = 0;
    }
    return changed;
}

/* The pass of one kernel set. */
template <class V>
inline int censearch_pass(int nrow, int ncen, int nvar, const double *data, const double *cen, const int *active,
                          int *assign, int *sign)
{
    /* The bound pays where the early stop would sum most entries: past its
     * first check, in the sets with FMA. */
    constexpr bool bounds = BlockedPass<V>::filters;
    const bool long_enough = (size_t)nvar > stop_entries;
    if ((size_t)nvar <= short_kept<V>) {
        if (bounds && long_enough)
            return short_rows_censearch<V, false, bounds>(nrow, ncen, nvar, data, cen, active, assign, sign);
        return short_rows_censearch<V, false, false>(nrow, ncen, nvar, data, cen, active, assign, sign);
    }
    if constexpr (short_entries<V> > short_kept<V>)
        if ((size_t)nvar <= short_entries<V>)
            return short_rows_censearch<V, true, bounds>(nrow, ncen, nvar, data, cen, active, assign, sign);
    return blocked_censearch<V>(nrow, ncen, nvar, data, cen, active, assign, sign);
}

} // namespace
} // namespace tovrane

#endif

#endif
