// floors.h - what this machine's floating-point units and math library
// allow at best: the throughput of the operations that bound each
// workload, measured here, so that a ratio can be read against its ceiling.
#ifndef TOVRANE_BENCH_FLOORS_H
#define TOVRANE_BENCH_FLOORS_H

#include "platform_math.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

namespace floors {

constexpr int reps = 4096;

// An operand the compiler cannot see through, so nothing is folded.
inline double opaque(double v)
{
    volatile double w = v;
    return w;
}

// Eight independent chains of one operation, so that throughput, not
// latency, is measured. Each returns one lane of the result.
inline double sse2_add_work()
{
    __m128d a[8];
    const __m128d c = _mm_set1_pd(opaque(1e-300));
    for (int k = 0; k < 8; k++)
        a[k] = _mm_set1_pd(opaque(k));
    for (int r = 0; r < reps; r++)
        for (int k = 0; k < 8; k++)
            a[k] = _mm_add_pd(a[k], c);
    for (int k = 1; k < 8; k++)
        a[0] = _mm_add_pd(a[0], a[k]);
    return _mm_cvtsd_f64(a[0]);
}

inline double sse2_div_work()
{
    __m128d a[8];
    const __m128d c = _mm_set1_pd(opaque(1.0000001));
    for (int k = 0; k < 8; k++)
        a[k] = _mm_set1_pd(opaque(k + 1));
    for (int r = 0; r < reps; r++)
        for (int k = 0; k < 8; k++)
            a[k] = _mm_div_pd(a[k], c);
    for (int k = 1; k < 8; k++)
        a[0] = _mm_add_pd(a[0], a[k]);
    return _mm_cvtsd_f64(a[0]);
}

__attribute__((target("avx2"))) inline double avx2_add_work()
{
    __m256d a[8];
    const __m256d c = _mm256_set1_pd(opaque(1e-300));
    for (int k = 0; k < 8; k++)
        a[k] = _mm256_set1_pd(opaque(k));
    for (int r = 0; r < reps; r++)
        for (int k = 0; k < 8; k++)
            a[k] = _mm256_add_pd(a[k], c);
    for (int k = 1; k < 8; k++)
        a[0] = _mm256_add_pd(a[0], a[k]);
    return _mm256_cvtsd_f64(a[0]);
}

__attribute__((target("avx2"))) inline double avx2_div_work()
{
    __m256d a[8];
    const __m256d c = _mm256_set1_pd(opaque(1.0000001));
    for (int k = 0; k < 8; k++)
        a[k] = _mm256_set1_pd(opaque(k + 1));
    for (int r = 0; r < reps; r++)
        for (int k = 0; k < 8; k++)
            a[k] = _mm256_div_pd(a[k], c);
    for (int k = 1; k < 8; k++)
        a[0] = _mm256_add_pd(a[0], a[k]);
    return _mm256_cvtsd_f64(a[0]);
}

inline double sse2_sqrt_work()
{
    __m128d a[8];
    for (int k = 0; k < 8; k++)
        a[k] = _mm_set1_pd(opaque(k + 2));
    for (int r = 0; r < reps; r++)
        for (int k = 0; k < 8; k++)
            a[k] = _mm_sqrt_pd(a[k]);
    for (int k = 1; k < 8; k++)
        a[0] = _mm_add_pd(a[0], a[k]);
    return _mm_cvtsd_f64(a[0]);
}

__attribute__((target("avx2"))) inline double avx2_sqrt_work()
{
    __m256d a[8];
    for (int k = 0; k < 8; k++)
        a[k] = _mm256_set1_pd(opaque(k + 2));
    for (int r = 0; r < reps; r++)
        for (int k = 0; k < 8; k++)
            a[k] = _mm256_sqrt_pd(a[k]);
    for (int k = 1; k < 8; k++)
        a[0] = _mm256_add_pd(a[0], a[k]);
    return _mm256_cvtsd_f64(a[0]);
}

template <double (*Work)(), int Lanes> inline void vector_op(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Work());
    state.counters["ns/lane-op"] = benchmark::Counter(
        (double)reps * 8 * Lanes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

inline void sse2_add(benchmark::State &state) { vector_op<sse2_add_work, 2>(state); }
inline void sse2_div(benchmark::State &state) { vector_op<sse2_div_work, 2>(state); }
inline void avx2_add(benchmark::State &state) { vector_op<avx2_add_work, 4>(state); }
inline void avx2_div(benchmark::State &state) { vector_op<avx2_div_work, 4>(state); }
inline void sse2_sqrt(benchmark::State &state) { vector_op<sse2_sqrt_work, 2>(state); }
inline void avx2_sqrt(benchmark::State &state) { vector_op<avx2_sqrt_work, 4>(state); }

// Calls of a math function on independent arguments.
template <double (*F)(double)> inline void call(benchmark::State &state)
{
    for (auto _ : state) {
        double s = 0;
        for (int r = 0; r < reps; r++)
            s += F(0.5 + r * 0.001);
        benchmark::DoNotOptimize(s);
    }
    state.counters["ns/lane-op"] =
        benchmark::Counter(reps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace floors

#endif
