/* sdists_avx512.cpp - the censearch block kernel for CPUs with AVX-512F
 * (compiled with -mavx512f and no FMA: no sum may be contracted). */
#include "sdists_kernel.h"

namespace tovrane {
#if TOVRANE_X86
void measure_block_avx512(int nvar, const double *const *rows, bool any_missing,
                          const double *const *centres, int ncentres, Sums out[][max_block])
{
    measure_block<simd::V4>(nvar, rows, any_missing, centres, ncentres, out);
}
#endif
} // namespace tovrane
