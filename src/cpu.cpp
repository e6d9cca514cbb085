/*
 * cpu.cpp - which kernel set this CPU runs. Asked on every call of the C
 * library's (or the system's) cached answer, which costs nanoseconds; a
 * raw CPUID would trap to the hypervisor in a virtual machine, so the one
 * Windows needs (FMA, which it has no feature number for) is made only
 * where AVX2 is present. Nothing is kept and nothing runs at load.
 */
#include "kernels.h"

#if TOVRANE_X86 && defined(_WIN32)
#  include <cpuid.h>
#  include <windows.h>
#  ifndef PF_AVX2_INSTRUCTIONS_AVAILABLE
#    define PF_AVX2_INSTRUCTIONS_AVAILABLE 40
#  endif
#  ifndef PF_AVX512F_INSTRUCTIONS_AVAILABLE
#    define PF_AVX512F_INSTRUCTIONS_AVAILABLE 41
#  endif
#elif TOVRANE_X86 && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
/* The header spells C's _Bool, which Clang's C++ does not know. */
#  if defined(__clang__)
#    define _Bool bool
#  endif
#  include <sys/platform/x86.h>
#  undef _Bool
/* glibc 2.33 added the function behind CPU_FEATURE_ACTIVE. A weak, unversioned
 * reference lets the library load on older C libraries too: there the
 * address is null and the SSE2 set runs. */
#  pragma weak __x86_get_cpuid_feature_leaf
#  define TOVRANE_GLIBC_CPU_FEATURES 1
#endif

namespace tovrane {

#if TOVRANE_X86 && defined(_WIN32)
/* Windows names no FMA feature: CPUID leaf 1 (ECX bit 12) is asked. The
 * system's AVX2 answer already says that it saves the YMM registers FMA
 * uses. Returns ECX, 0 where leaf 1 is not there. */
static unsigned cpuid_1_ecx()
{
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) ? c : 0;
}

/* AVX-512F where the system does not answer feature 41 (Wine among them):
 * the system saves the opmask and all 512 bits of the 32 vector registers
 * (XCR0 bits 1, 2, 5, 6 and 7, which it can set only where the CPU has
 * them; XGETBV does not trap) and the CPU has AVX512F (leaf 7, EBX bit
 * 16: asked only then). */
static bool cpu_has_avx512f_state(unsigned ecx_1)
{
    if ((ecx_1 & bit_OSXSAVE) == 0)
        return false;
    unsigned xcr0, xcr0_high, a, b, c, d;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    return (xcr0 & 0xe6) == 0xe6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX512F) != 0;
}
#endif

/* AVX2 does not imply FMA, and both wider sets use it: each needs AVX2 and
 * FMA, AVX-512 AVX512F besides (its units are built with AVX2 as well). */
Isa best_isa()
{
#if TOVRANE_X86
#  if defined(_WIN32)
    unsigned ecx_1;
    if (IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) && ((ecx_1 = cpuid_1_ecx()) & bit_FMA) != 0) {
        /* Systems that predate AVX-512 do not know feature 41 and say no. */
        if (IsProcessorFeaturePresent(PF_AVX512F_INSTRUCTIONS_AVAILABLE) || cpu_has_avx512f_state(ecx_1))
            return Isa::avx512;
        return Isa::avx2;
    }
#  elif defined(TOVRANE_GLIBC_CPU_FEATURES)
    if (&__x86_get_cpuid_feature_leaf == nullptr)
        return Isa::sse2;
    /* Active: the CPU has it, the system saves its registers and no
     * GLIBC_TUNABLES hwcaps setting took it away. */
    if (CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(FMA)) {
#    if defined(TOVRANE_EIGHT_LANES_ON_AVX2)
        return Isa::avx512; /* test builds only: the eight-lane set on AVX2 halves */
#    endif
        if (CPU_FEATURE_ACTIVE(AVX512F))
            return Isa::avx512;
        return Isa::avx2;
    }
#  endif
    return Isa::sse2;
#else
    return Isa::portable;
#endif
}

/* AMD's CPUs are told by SSE4A (CPUID 0x80000001, ECX bit 6), which no
 * Intel CPU has: a bit glibc has cached, where the vendor's name would
 * need a CPUID of its own. Asked only on CPUs with AVX-512. */
bool wide_vectors_keep_clock()
{
#if TOVRANE_X86 && defined(_WIN32)
    unsigned a, b, c, d;
    return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_SSE4a) != 0;
#elif defined(TOVRANE_GLIBC_CPU_FEATURES)
    return &__x86_get_cpuid_feature_leaf != nullptr && CPU_FEATURE_PRESENT(SSE4A);
#else
    return false;
#endif
}

} // namespace tovrane
