/* locadj_avx512.cpp - the blocked pair pass, eight partners j per vector,
 * remainders by masked loads and stores (compiled with -mavx512f and no
 * FMA). */
#include "locadj_kernel.h"

namespace tovrane {
#if TOVRANE_X86
void pair_pass_avx512(int type, size_t n, double scale, const double *target, const double *pos,
                      double *dx, double *dy, double *dz)
{
    pair_pass_for<simd::V8>(type, n, scale, target, pos, dx, dy, dz);
}
#endif
} // namespace tovrane
