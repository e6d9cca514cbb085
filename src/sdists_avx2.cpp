/* sdists_avx2.cpp - the censearch block kernel, four centres per vector
 * (compiled with -mavx2 alone: no FMA can contract a sum). */
#include "sdists_kernel.h"

namespace tovrane {
#if TOVRANE_X86
void measure_block_avx2(int nvar, const double *const *rows, bool any_missing,
                        const double *const *centres, int ncentres, Sums out[][max_block])
{
    measure_block<simd::V4>(nvar, rows, any_missing, centres, ncentres, out);
}
#endif
} // namespace tovrane
