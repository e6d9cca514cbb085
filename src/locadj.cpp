/*
 * locadj.cpp - one iteration of the 3-D layout, and the library's own
 * log1p that serves as its type-1 potential.
 *
 * This unit is built with -fno-builtin-log1p: the compiler must neither
 * fold nor replace the naive log(1 + x) with the accurate standard
 * function of the same name.
 */
#include "locadj_kernel.h"

namespace {

using namespace tovrane;

/* The plain pair pass: pairs (i, j), i < j, in ascending order. The kernel
 * sets reproduce its sums exactly. */
template <Potential P>
void plain_pass(size_t n, double scale, const double *target, const double *pos, double *dx,
               double *dy, double *dz)
{
    for (size_t i = 0; i + 1 < n; i++)
        for (size_t j = i + 1; j < n; j++)
            pair_step<P>(i, j, n, scale, target, pos, dx, dy, dz);
}

} // namespace

extern "C" TOVRANE_API TOVRANE_ENTRY double TOVRANE_CALL log1p(double x) TOVRANE_MATH_NOEXCEPT
{
    return tovrane::as_double(tovrane::naive_log1p(x));
}

namespace tovrane {

void locadj_with(Isa isa, int n, int type, double scale, const double *target, double *pos,
                 double *dx, double *dy, double *dz, double step)
{
    if (n <= 0)
        return;
    const size_t un = (size_t)n;
#if TOVRANE_X86
    if (isa == Isa::avx512)
        pair_pass_avx512(type, un, scale, target, pos, dx, dy, dz);
    else if (isa == Isa::avx2)
        pair_pass_avx2(type, un, scale, target, pos, dx, dy, dz);
    else if (isa == Isa::sse2)
        pair_pass_sse2(type, un, scale, target, pos, dx, dy, dz);
    else
#else
    (void)isa; /* only the portable form is built here */
#endif
        with_potential(type, [&](auto p) {
            plain_pass<decltype(p)::value>(un, scale, target, pos, dx, dy, dz);
        });

    for (size_t k = 0; k < un; k++) {
        pos[3 * k] += step * dx[k];
        pos[3 * k + 1] += step * dy[k];
        pos[3 * k + 2] += step * dz[k];
    }
}

/* The set the layout runs on this CPU. The pass is bound by its divisions
 * (three a pair, five under directed rounding) and one square root a pair.
 * On Skylake-SP 512-bit vectors lower the clock, which slows the potential
 * calls as well, and on a later Xeon they gained nothing. AMD's Zen 5
 * divides a vector of eight lanes in the time of one of four and keeps its
 * clock: there the AVX-512 set takes 0.57 of the AVX2 set's time on
 * attraction and as long on repulsion (bench/README.md).
 * So the AVX-512 set runs where 512-bit vectors keep the clock, the AVX2
 * set on the other CPUs with AVX-512. */
Isa layout_isa()
{
    const Isa best = best_isa();
    return best == Isa::avx512 && !wide_vectors_keep_clock() ? Isa::avx2 : best;
}

} // namespace tovrane

extern "C" TOVRANE_API TOVRANE_ENTRY void TOVRANE_CALL locadj(int n, int type, double scale,
                                                               const double *target, double *pos,
                                                               double *dx, double *dy, double *dz,
                                                               double step)
{
    tovrane::locadj_with(tovrane::layout_isa(), n, type, scale, target, pos, dx, dy, dz, step);
}
