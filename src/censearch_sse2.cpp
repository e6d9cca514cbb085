/* censearch_sse2.cpp - the censearch pass, two centres per vector (two rows
 * on short rows): the baseline of every x86-64 and of the 32-bit builds. */
#include "censearch_kernel.h"

namespace tovrane {

int censearch_sse2(int nrow, int ncen, int nvar, const double *data, const double *cen,
                   const int *active, int *assign, int *sign)
{
    return censearch_pass<simd::V2>(nrow, ncen, nvar, data, cen, active, assign, sign);
}

} // namespace tovrane
