/*
 * cpu.cpp - which kernel set this CPU runs. Asked on every call of the C
 * library's (or the system's) cached answer, which costs nanoseconds; a
 * raw CPUID would trap to the hypervisor in a virtual machine. Nothing is
 * kept and nothing runs at load.
 */
#include "kernels.h"

#if defined(_WIN32)
#  include <windows.h>
#  ifndef PF_AVX2_INSTRUCTIONS_AVAILABLE
#    define PF_AVX2_INSTRUCTIONS_AVAILABLE 40
#  endif
#elif defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
#  if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)
/* The header spells C's _Bool, which Clang's C++ does not know. */
#    if defined(__clang__)
#      define _Bool bool
#    endif
#    include <sys/platform/x86.h>
#    undef _Bool
#    define TOVRANE_GLIBC_CPU_FEATURES 1
#  endif
#endif

namespace tovrane {

Isa best_isa()
{
#if defined(__x86_64__) || defined(__i386__)
#  if defined(_WIN32)
    if (IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE))
        return Isa::avx2;
#  elif defined(TOVRANE_GLIBC_CPU_FEATURES)
    if (CPU_FEATURE_ACTIVE(AVX2)) /* usable: the CPU has it and the OS saves ymm */
        return Isa::avx2;
#  endif
    return Isa::sse2;
#else
    return Isa::portable;
#endif
}

int block_width(Isa isa)
{
    return isa == Isa::avx2 ? 4 : isa == Isa::sse2 ? 2 : 1;
}

} // namespace tovrane
