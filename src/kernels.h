/*
 * kernels.h - private: the per-architecture kernels behind censearch and
 * locadj, and the choice among them. Tests reach them through a static
 * library built from the same objects; the shipped library has no switch.
 */
#ifndef TOVRANE_KERNELS_H
#define TOVRANE_KERNELS_H

#include "common.h"

namespace tovrane {

enum class Isa { portable, sse2, avx2 };

/* The best kernel set this CPU runs, asked of the C library's cached CPU
 * data on every call: no state of our own, nothing run at load. */
Isa best_isa();

/* A block of the censearch kernels: block_rows rows against up to
 * block_width(isa) centres (at most max_block). Lanes run across centres:
 * each centre's D and S for a row are summed in index order exactly as
 * measure() sums them. Only the rows' missing entries are masked (pass
 * any_missing when some row of the block has one); a missing centre entry
 * where the row has a value makes that lane's sums NaN, and the caller
 * measures such a pair again with measure(). The count of comparable
 * entries is left to the caller. Unused rows must still point at readable
 * rows; unused lanes are not written. */
constexpr int block_rows = 4;
constexpr int max_block = 4;

void measure_block_sse2(int nvar, const double *const *rows, bool any_missing,
                        const double *const *centres, int ncentres, Sums out[][max_block]);
void measure_block_avx2(int nvar, const double *const *rows, bool any_missing,
                        const double *const *centres, int ncentres, Sums out[][max_block]);

int block_width(Isa isa);

/* censearch and locadj with the kernel set named; the exports pass best_isa(). */
int censearch_with(Isa isa, int nrow, int ncen, int nvar, const double *data,
                   const double *cen, const int *active, int *assign, int *sign);
void locadj_with(Isa isa, int n, int type, double scale, const double *target,
                 double *pos, double *dx, double *dy, double *dz, double step);

} // namespace tovrane

#endif
