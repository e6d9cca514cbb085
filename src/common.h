/*
 * common.h - private to the library: export attributes and the kernels that
 * more than one entry point uses. Everything here is internal (hidden); the
 * only exported names are the five functions of tovrane.h.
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

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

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

/* The running sums of one sdist measurement. */
struct Sums {
    double direct;  /* D: sum of (x - y)^2 */
    double flipped; /* S: sum of (x + y)^2 */
    int count;      /* m: comparable entries */
};

/* One ordered pass over x and y. A missing pair adds the term +0, which
 * leaves either sum's bits unchanged (the sums start at +0 and never hold
 * -0), so the loop has no branch on missing values. */
static inline Sums measure(int n, const double *x, const double *y)
{
#if defined(__SSE2__)
    /* Spelled out: compilers turn the portable form below back into
     * branches, which mispredict on scattered missing values. */
    __m128d direct = _mm_setzero_pd(), flipped = direct, count = direct;
    const __m128d one = _mm_set_sd(1.0);
    for (int i = 0; i < n; i++) {
        const __m128d xi = _mm_load_sd(x + i), yi = _mm_load_sd(y + i);
        const __m128d comparable = _mm_and_pd(_mm_cmpord_sd(xi, xi), _mm_cmpord_sd(yi, yi));
        const __m128d a = _mm_sub_sd(xi, yi), b = _mm_add_sd(xi, yi);
        direct = _mm_add_sd(direct, _mm_and_pd(_mm_mul_sd(a, a), comparable));
        flipped = _mm_add_sd(flipped, _mm_and_pd(_mm_mul_sd(b, b), comparable));
        count = _mm_add_sd(count, _mm_and_pd(one, comparable)); /* exact: n < 2^53 */
    }
    return Sums{_mm_cvtsd_f64(direct), _mm_cvtsd_f64(flipped), (int)_mm_cvtsd_f64(count)};
#else
    Sums s = {0.0, 0.0, 0};
    for (int i = 0; i < n; i++) {
        const double xi = x[i], yi = y[i];
        const bool comparable = xi == xi && yi == yi;
        const double a = xi - yi, b = xi + yi;
        s.direct += comparable ? a * a : 0.0;
        s.flipped += comparable ? b * b : 0.0;
        s.count += comparable;
    }
    return s;
#endif
}

/* measure() of N independent pairs (x[t], y[t]) at once: the same sums,
 * term for term, with N chains in flight instead of one. */
template <int N>
static inline void measure_each(int n, const double *const *x, const double *const *y, Sums *out)
{
    double direct[N] = {}, flipped[N] = {};
    int count[N] = {};
    for (int i = 0; i < n; i++) {
        for (int t = 0; t < N; t++) {
            const double xi = x[t][i], yi = y[t][i];
            const bool comparable = xi == xi && yi == yi;
            const double a = xi - yi, b = xi + yi;
            direct[t] += comparable ? a * a : 0.0;
            flipped[t] += comparable ? b * b : 0.0;
            count[t] += comparable;
        }
    }
    for (int t = 0; t < N; t++)
        out[t] = Sums{direct[t], flipped[t], count[t]};
}

/* The orientation code of a measurement and the sum it keeps: D for +1
 * (S >= D, ties included), S for -1 (S < D, or either sum NaN: an ordered
 * comparison with a NaN is false); 0 when nothing was comparable. */
static inline int code_and_sum(Sums s, double *v)
{
    if (s.count == 0)
        return 0;
    if (s.flipped >= s.direct) {
        *v = s.direct;
        return 1;
    }
    *v = s.flipped;
    return -1;
}

/* The orientation code, storing the distance sqrt(v / m) in *d when the
 * code is +1 or -1. */
static inline int orientation(Sums s, double *d)
{
    double v;
    const int code = code_and_sum(s, &v);
    if (code != 0)
        *d = __builtin_sqrt(v / (double)s.count);
    return code;
}

static inline int sign_invariant_distance(int n, const double *x,
                                          const double *y, double *d)
{
    if (n <= 0)
        return 0;
    return orientation(measure(n, x, y), d);
}

} // namespace tovrane

#endif /* TOVRANE_COMMON_H */
