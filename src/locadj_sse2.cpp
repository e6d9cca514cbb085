/* locadj_sse2.cpp - the blocked pair pass, two partners j per vector. */
#include "locadj_kernel.h"

namespace tovrane {
#if TOVRANE_X86
void pair_pass_sse2(int type, size_t n, double scale, const double *target, const double *pos,
                    double *dx, double *dy, double *dz)
{
    pair_pass_for<simd::V2>(type, n, scale, target, pos, dx, dy, dz);
}
#endif
} // namespace tovrane
