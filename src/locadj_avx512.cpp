/* locadj_avx512.cpp - the blocked pair pass, eight partners j per vector,
 * remainders by masked loads and stores (compiled with -mavx512f and no
 * contraction). */
#include "locadj_kernel.h"

#if TOVRANE_X86 && !defined(__AVX512F__) && !defined(TOVRANE_EIGHT_LANES_ON_AVX2)
#  error "locadj_avx512.cpp must be built with AVX-512F"
#endif

namespace tovrane {
#if TOVRANE_X86
void pair_pass_avx512(int type, size_t n, double scale, const double *target, const double *pos,
                      double *dx, double *dy, double *dz)
{
    pair_pass_for<simd::V8>(type, n, scale, target, pos, dx, dy, dz);
}
#endif
} // namespace tovrane
