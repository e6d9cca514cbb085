/*
 * kernels.h - private: the kernel sets and the choice among them, and the
 * entry points that take a set. Each family declares its per-ISA kernels in
 * its own header (censearch_kernel.h, locadj_kernel.h). Tests reach the sets
 * through a static library built from the same objects; the shipped library
 * has no switch.
 *
 * TOVRANE_X86 (set by the build, 1 on 32- and 64-bit x86) says whether the
 * SSE2, AVX2 and AVX-512 units are part of the build; elsewhere only the
 * portable form exists.
 */
#ifndef TOVRANE_KERNELS_H
#define TOVRANE_KERNELS_H

#include "common.h"

#include <stdint.h>

#ifndef TOVRANE_X86
#  define TOVRANE_X86 0
#endif

namespace tovrane {

enum class Isa { portable, sse2, avx2, avx512 };

/* The best kernel set this CPU runs, asked of the C library's (or the
 * system's) cached CPU data on every call: no state of our own, nothing
 * run at load. */
Isa best_isa();

/* Whether this CPU runs 512-bit vectors at the clock of 256-bit ones: AMD's
 * do; Intel's Xeons lower it. Asked per call, like best_isa. */
bool wide_vectors_keep_clock();

/* The set the locadj export runs: best_isa(), but AVX2 on CPUs with
 * AVX-512 whose 512-bit vectors lower the clock. */
Isa layout_isa();

/* censearch and locadj with the kernel set named; the exports pass
 * best_isa() and layout_isa(). */
int censearch_with(Isa isa, int nrow, int ncen, int nvar, const double *data,
                   const double *cen, const int *active, int *assign, int *sign);
void locadj_with(Isa isa, int n, int type, double scale, const double *target,
                 double *pos, double *dx, double *dy, double *dz, double step);

/* Shared by the kernel headers; each unit gets its own copy, since the
 * units are built for different instruction sets. */
namespace {

/* The lowest set bit of x != 0, in two halves: a 32-bit build would call
 * the compiler's runtime for a 64-bit count. */
inline int lowest_bit(uint64_t x)
{
    const uint32_t low = (uint32_t)x;
    return low ? __builtin_ctz(low) : 32 + __builtin_ctz((uint32_t)(x >> 32));
}

} // namespace

} // namespace tovrane

#endif
