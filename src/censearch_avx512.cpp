/* censearch_avx512.cpp - the censearch pass, eight centres per vector (eight
 * rows on short rows), masked lanes for missing entries (compiled with
 * -mavx512f and no FMA: no sum may be contracted). */
#include "censearch_kernel.h"

namespace tovrane {

int censearch_avx512(int nrow, int ncen, int nvar, const double *data, const double *cen,
                     const int *active, int *assign, int *sign)
{
    return censearch_pass<simd::V8>(nrow, ncen, nvar, data, cen, active, assign, sign);
}

} // namespace tovrane
