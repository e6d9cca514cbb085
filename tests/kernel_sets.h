// kernel_sets.h - every kernel set this CPU can run, so that the fast paths
// are checked one by one against the straightforward form.
#ifndef TOVRANE_TESTS_KERNEL_SETS_H
#define TOVRANE_TESTS_KERNEL_SETS_H

#include "kernels.h"

#include <vector>

namespace tovrane_test {

inline std::vector<tovrane::Isa> kernel_sets()
{
    std::vector<tovrane::Isa> sets = {tovrane::Isa::portable};
#if defined(__x86_64__) || defined(__i386__)
    sets.push_back(tovrane::Isa::sse2);
    if (__builtin_cpu_supports("avx2"))
        sets.push_back(tovrane::Isa::avx2);
#endif
    return sets;
}

inline const char *kernel_set_name(tovrane::Isa isa)
{
    return isa == tovrane::Isa::avx2 ? "avx2" : isa == tovrane::Isa::sse2 ? "sse2" : "portable";
}

} // namespace tovrane_test

#endif
