/*
 * sdists.cpp - the sign-invariant distance and the nearest-centre pass.
 */
#include "common.h"

using namespace tovrane;

extern "C" TOVRANE_API TOVRANE_ENTRY int TOVRANE_CALL sdist(int n, const double *x, const double *y,
                                                             double *d)
{
    return sign_invariant_distance(n, x, y, d);
}

namespace {

/* One row of the pass: the current centre first, then every active centre
 * other than the row's assignment after that, taken only when strictly
 * closer. Returns 1 when the row's assignment was written. */
int assign_row(int ncen, int nvar, size_t stride, const double *row,
               const double *cen, const int *active, int *assign, int *sign)
{
    int changed = 0;
    int k = *assign;
    bool have_best = false;
    double best = 0.0;

    if (k != -1) {
        double d;
        const int code = sign_invariant_distance(nvar, cen + (size_t)k * stride, row, &d);
        *sign = code;
        if (code != 0) {
            have_best = true;
            best = d;
        } else {
            *assign = -1;
            changed = 1;
            k = -1;
        }
    }

    for (int j = 0; j < ncen; j++) {
        if (active[j] == 0 || j == k)
            continue;
        double d;
        const int code = sign_invariant_distance(nvar, cen + (size_t)j * stride, row, &d);
        if (code == 0)
            continue;
        if (!have_best || d < best) { /* false for a NaN on either side */
            *assign = j;
            *sign = code;
            best = d;
            have_best = true;
            changed = 1;
        }
    }
    return changed;
}

} // namespace

extern "C" TOVRANE_API TOVRANE_ENTRY int TOVRANE_CALL censearch(int nrow, int ncen, int nvar,
                                                                 const double *data,
                                                                 const double *cen,
                                                                 const int *active, int *assign,
                                                                 int *sign)
{
    if (nrow <= 0)
        return 0;
    /* With nvar <= 0 nothing is read from data or cen: every row and centre
     * then starts at the array's base. */
    const size_t stride = nvar > 0 ? (size_t)nvar : 0;
    int changed = 0;
    for (int i = 0; i < nrow; i++)
        changed |= assign_row(ncen, nvar, stride, data + (size_t)i * stride, cen, active,
                              assign + i, sign + i);
    return changed;
}
