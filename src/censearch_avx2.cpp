/* censearch_avx2.cpp - the censearch pass, four centres per vector (four
 * rows on short rows; compiled with -mavx2 alone: no FMA can contract a
 * sum). */
#include "censearch_kernel.h"

namespace tovrane {

int censearch_avx2(int nrow, int ncen, int nvar, const double *data, const double *cen,
                   const int *active, int *assign, int *sign)
{
    return censearch_pass<simd::V4>(nrow, ncen, nvar, data, cen, active, assign, sign);
}

} // namespace tovrane
