/*
 * sdists.cpp - the sign-invariant distance and the nearest-centre pass.
 */
#include "sdists_kernel.h"

using namespace tovrane;

extern "C" TOVRANE_API TOVRANE_ENTRY int TOVRANE_CALL sdist(int n, const double *x, const double *y,
                                                             double *d)
{
    return sign_invariant_distance(n, x, y, d);
}

namespace {

/* The running best of a row: its distance d = sqrt(v / m), with v the
 * smaller sum and m the comparable count. */
struct Best {
    bool have = false;
    double d = 0.0, quotient = 0.0, v = 0.0;
    int m = 0;
};

/* A candidate is taken when there is no best yet or its distance is
 * strictly smaller; the comparison is false for a NaN on either side, so a
 * NaN never wins and a NaN best is never displaced. Division and square
 * root are monotone, so a candidate whose sum (same m) or quotient is not
 * below the best's cannot have a smaller distance: it is passed over
 * without forming one. The distance compared is always sqrt(v / m) exactly. */
inline int offer(int j, Sums s, Best &best, int *assign, int *sign)
{
    double v;
    const int code = code_and_sum(s, &v);
    if (code == 0)
        return 0;
    if (best.have && s.count == best.m && v >= best.v)
        return 0;
    const double q = v / (double)s.count;
    if (best.have && q >= best.quotient)
        return 0;
    const double d = __builtin_sqrt(q);
    if (best.have && !(d < best.d))
        return 0;
    *assign = j;
    *sign = code;
    best = Best{true, d, q, v, s.count};
    return 1;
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
        best = Best{true, __builtin_sqrt(q), q, v, s.count};
        return 0;
    }
    *assign = -1;
    *k = -1;
    return 1;
}

/* The straightforward pass over one row, for the portable build and for
 * nvar <= 0 (where nothing is comparable and no element is read). */
int assign_row(int ncen, int nvar, size_t stride, const double *row, const double *cen,
               const int *active, int *assign, int *sign)
{
    int changed = 0;
    int k = *assign;
    Best best;
    if (k != -1)
        changed |= settle_current(nvar > 0 ? measure(nvar, cen + (size_t)k * stride, row) : Sums{},
                                  &k, best, assign, sign);
    for (int j = 0; j < ncen; j++)
        if (active[j] != 0 && j != k)
            changed |= offer(j, nvar > 0 ? measure(nvar, cen + (size_t)j * stride, row) : Sums{},
                             best, assign, sign);
    return changed;
}

/* A group of up to block_rows consecutive rows, passed together so that the
 * block kernel loads each centre entry once for all of them. The rows stay
 * independent: each row's own decisions are taken in its own order. */
struct Group {
    int nrows;
    int nvar;
    const double *row[block_rows]; /* padded with row 0 */
    int present[block_rows];       /* non-missing entries of each row */
    bool any_missing;
    int k[block_rows];             /* assignment after the current-centre step */
    Best best[block_rows];
    int *assign;
    int *sign;
};

/* Measures the candidates of one block for every row of the group and
 * offers them, per row in index order, skipping the row's own assignment.
 * Lanes whose sums came out NaN (a missing centre entry, or infinities) are
 * measured again by measure(), which defines them. */
int offer_block(Isa isa, Group &g, const int *index, const double *const *centre, int count)
{
    Sums sums[block_rows][max_block];
#if TOVRANE_X86
    if (isa == Isa::avx512)
        measure_block_avx512(g.nvar, g.row, g.any_missing, centre, count, sums);
    else if (isa == Isa::avx2)
        measure_block_avx2(g.nvar, g.row, g.any_missing, centre, count, sums);
    else
        measure_block_sse2(g.nvar, g.row, g.any_missing, centre, count, sums);
#else
    (void)isa;
    for (int r = 0; r < g.nrows; r++)
        for (int t = 0; t < count; t++)
            sums[r][t] = measure(g.nvar, centre[t], g.row[r]);
#endif
    int changed = 0;
    for (int r = 0; r < g.nrows; r++)
        for (int t = 0; t < count; t++) {
            if (index[t] == g.k[r])
                continue;
            Sums s = sums[r][t];
            if (s.direct != s.direct || s.flipped != s.flipped)
                s = measure(g.nvar, centre[t], g.row[r]);
            else
                s.count = g.present[r];
            changed |= offer(index[t], s, g.best[r], g.assign + r, g.sign + r);
        }
    return changed;
}

int assign_group(Isa isa, Group &g, int ncen, size_t stride, const double *cen, const int *active)
{
    int changed = 0;
    /* The current centres first, all four measured together. */
    const double *current[block_rows];
    for (int r = 0; r < block_rows; r++) {
        g.k[r] = r < g.nrows ? g.assign[r] : -1;
        current[r] = cen + (g.k[r] != -1 ? (size_t)g.k[r] * stride : 0);
    }
    Sums sums[block_rows];
    measure_each<block_rows>(g.nvar, current, g.row, sums);
    for (int r = 0; r < g.nrows; r++)
        if (g.k[r] != -1)
            changed |= settle_current(sums[r], &g.k[r], g.best[r], g.assign + r, g.sign + r);

    /* Then every active centre, in index order, a block at a time. */
    const int width = block_width(isa);
    int index[max_block];
    const double *centre[max_block];
    int count = 0;
    for (int j = 0; j < ncen; j++) {
        if (active[j] == 0)
            continue;
        index[count] = j;
        centre[count] = cen + (size_t)j * stride;
        if (++count == width) {
            changed |= offer_block(isa, g, index, centre, count);
            count = 0;
        }
    }
    if (count)
        changed |= offer_block(isa, g, index, centre, count);
    return changed;
}

} // namespace

namespace tovrane {

int censearch_with(Isa isa, int nrow, int ncen, int nvar, const double *data, const double *cen,
                   const int *active, int *assign, int *sign)
{
    if (nrow <= 0)
        return 0;
    /* With nvar <= 0 nothing is read from data or cen: every row and centre
     * then starts at the array's base. */
    const size_t stride = nvar > 0 ? (size_t)nvar : 0;
    int changed = 0;
    if (isa == Isa::portable || nvar <= 0 || ncen <= 0) {
        for (int i = 0; i < nrow; i++)
            changed |= assign_row(ncen, nvar, stride, data + (size_t)i * stride, cen, active,
                                  assign + i, sign + i);
        return changed;
    }
    for (int i0 = 0; i0 < nrow; i0 += block_rows) {
        Group g;
        g.nrows = nrow - i0 < block_rows ? nrow - i0 : block_rows;
        g.nvar = nvar;
        g.any_missing = false;
        g.assign = assign + i0;
        g.sign = sign + i0;
        for (int r = 0; r < block_rows; r++) {
            g.row[r] = data + (size_t)(i0 + (r < g.nrows ? r : 0)) * stride;
            int present = 0;
            for (int v = 0; v < nvar; v++)
                present += g.row[r][v] == g.row[r][v];
            g.present[r] = present;
            g.any_missing |= present < nvar;
        }
        changed |= assign_group(isa, g, ncen, stride, cen, active);
    }
    return changed;
}

} // namespace tovrane

extern "C" TOVRANE_API TOVRANE_ENTRY int TOVRANE_CALL censearch(int nrow, int ncen, int nvar,
                                                                 const double *data,
                                                                 const double *cen,
                                                                 const int *active, int *assign,
                                                                 int *sign)
{
    return censearch_with(best_isa(), nrow, ncen, nvar, data, cen, active, assign, sign);
}
