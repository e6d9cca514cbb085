/* sdists_avx512.cpp - the blocked censearch pass, eight centres per vector,
 * masked lanes for missing entries (compiled with -mavx512f and no FMA: no
 * sum may be contracted). */
#include "sdists_kernel.h"

namespace tovrane {
#if TOVRANE_X86
int censearch_avx512(int nrow, int ncen, int nvar, const double *data, const double *cen,
                     const int *active, int *assign, int *sign)
{
    return blocked_censearch<simd::V8>(nrow, ncen, nvar, data, cen, active, assign, sign);
}
#endif
} // namespace tovrane
