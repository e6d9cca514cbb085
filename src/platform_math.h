/*
 * platform_math.h - the platform's log and atan, as the library calls them
 * (the tests include it too, to compute with the same functions).
 *
 * On Windows they are bound to the C runtime DLL through its import table:
 * mingw-w64 would otherwise link a static log of its own, computed on the
 * x87 and keeping a matherr hook in static storage.
 */
#ifndef TOVRANE_PLATFORM_MATH_H
#define TOVRANE_PLATFORM_MATH_H

#include <math.h>

#if defined(_WIN32) && defined(__GNUC__)
#  if defined(__i386__)
#    define TOVRANE_CRT_IMPORT(name) "__imp__" #name
#  else
#    define TOVRANE_CRT_IMPORT(name) "__imp_" #name
#  endif
extern "C" {
/* The loader fills these import slots; they are not the library's data. */
extern double(__cdecl *const tovrane_crt_log)(double) __asm__(TOVRANE_CRT_IMPORT(log));
extern double(__cdecl *const tovrane_crt_atan)(double) __asm__(TOVRANE_CRT_IMPORT(atan));
}
namespace tovrane {
static inline double platform_log(double v) { return tovrane_crt_log(v); }
static inline double platform_atan(double v) { return tovrane_crt_atan(v); }
} // namespace tovrane
#else
namespace tovrane {
static inline double platform_log(double v) { return log(v); }
static inline double platform_atan(double v) { return atan(v); }
} // namespace tovrane
#endif

#endif
