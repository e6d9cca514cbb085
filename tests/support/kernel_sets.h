// kernel_sets.h - the kernel sets, so that the fast paths are checked one by
// one against the straightforward form. Every set of the build is listed;
// the ones this CPU cannot run are reported as skipped, never as passed.
#ifndef TOVRANE_TESTS_KERNEL_SETS_H
#define TOVRANE_TESTS_KERNEL_SETS_H

#include "kernels.h"

#include <vector>

namespace tovrane_test {

// Every set this build has, runnable here or not.
inline std::vector<tovrane::Isa> built_kernel_sets()
{
#if TOVRANE_X86
    return {tovrane::Isa::portable, tovrane::Isa::sse2, tovrane::Isa::avx2, tovrane::Isa::avx512};
#else
    return {tovrane::Isa::portable};
#endif
}

// The library's own notion: the sets up to the one it chooses (which needs
// FMA beside AVX2, and hears glibc's tunables; __builtin_cpu_supports
// would not). The choice itself is checked by cpu_choice_test.
inline bool cpu_runs(tovrane::Isa isa)
{
    return (int)isa <= (int)tovrane::best_isa();
}

// The sets this CPU runs.
inline std::vector<tovrane::Isa> kernel_sets()
{
    std::vector<tovrane::Isa> sets;
    for (tovrane::Isa isa : built_kernel_sets())
        if (cpu_runs(isa))
            sets.push_back(isa);
    return sets;
}

inline const char *kernel_set_name(tovrane::Isa isa)
{
    switch (isa) {
#if defined(TOVRANE_EIGHT_LANES_ON_AVX2)
    case tovrane::Isa::avx512: return "eight_lanes_on_avx2"; /* the eight-lane set on AVX2 halves */
#else
    case tovrane::Isa::avx512: return "avx512";
#endif
    case tovrane::Isa::avx2: return "avx2";
    case tovrane::Isa::sse2: return "sse2";
    default: return "portable";
    }
}

} // namespace tovrane_test

#endif
