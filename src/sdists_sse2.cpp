/* sdists_sse2.cpp - the censearch block kernel, two centres per vector:
 * the baseline of every x86-64 and of the 32-bit builds. */
#include "sdists_kernel.h"

namespace tovrane {
#if TOVRANE_X86
void measure_block_sse2(int nvar, const double *const *rows, bool any_missing,
                        const double *const *centres, int ncentres, Sums out[][max_block])
{
    measure_block<simd::V2>(nvar, rows, any_missing, centres, ncentres, out);
}
#endif
} // namespace tovrane
