/*
 * common.h - private to the library: the export and entry attributes every
 * exported function carries. Everything else is internal (hidden); the only
 * exported names are the five functions of tovrane.h.
 */
#ifndef TOVRANE_COMMON_H
#define TOVRANE_COMMON_H

#if defined(_WIN32)
/* The .def file names the exports; dllexport keeps them visible without it. */
#  define TOVRANE_API __declspec(dllexport)
#else
#  define TOVRANE_API __attribute__((visibility("default")))
#endif

#include "tovrane.h"

#include <stddef.h>

/* Calls made from 32-bit Windows hosts guarantee only 4-byte stack
 * alignment; realign so that spilled SSE registers never fault. */
#if defined(_WIN32) && defined(__i386__)
#  define TOVRANE_ENTRY __attribute__((force_align_arg_pointer))
#else
#  define TOVRANE_ENTRY
#endif

/* glibc declares its math functions noexcept in C++; a definition of log1p
 * must repeat that, mingw-w64's and others' must not. */
#if defined(__GLIBC__)
#  define TOVRANE_MATH_NOEXCEPT noexcept
#else
#  define TOVRANE_MATH_NOEXCEPT
#endif

namespace tovrane {

/* A double as a double. On 32-bit x86 a called math function returns in an
 * x87 register that may carry more precision; passing it through an SSE
 * register rounds it, so a result handed back to the host is a double. */
static inline double as_double(double v)
{
#if defined(__i386__) && defined(__SSE2_MATH__)
    __asm__("" : "+x"(v));
#endif
    return v;
}

} // namespace tovrane

#endif /* TOVRANE_COMMON_H */
