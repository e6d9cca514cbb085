// floors.h - what this machine's floating-point units and math library
// allow at best: the throughput of the operations that bound each
// workload, measured here, so that a ratio can be read against its ceiling.
#ifndef TOVRANE_BENCH_FLOORS_H
#define TOVRANE_BENCH_FLOORS_H

#include "platform_math.h"
#include "simd.h"

#include <benchmark/benchmark.h>

namespace floors {

constexpr int reps = 4096;

// An operand the compiler cannot see through, so nothing is folded.
inline double opaque(double v)
{
    volatile double w = v;
    return w;
}

// Eight independent chains of one vector operation, so that throughput,
// not latency, is measured. Returns one lane of the result.
template <class V, class Op> inline double chains(Op op)
{
    using namespace tovrane::simd;
    V a[8];
    const V c = splat(opaque(1.0000001), V{});
    for (int k = 0; k < 8; k++)
        a[k] = splat(opaque(k + 2), V{});
    for (int r = 0; r < reps; r++)
        for (int k = 0; k < 8; k++)
            a[k] = op(a[k], c);
    alignas(64) double lanes[V::width];
    store(lanes, a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7]);
    return lanes[0];
}

struct Add {
    template <class V> V operator()(V a, V c) const { return a + c; }
};
struct Multiply {
    template <class V> V operator()(V a, V c) const { return a * c; }
};
struct Divide {
    template <class V> V operator()(V a, V c) const { return a / c; }
};
struct Root {
    template <class V> V operator()(V a, V) const { return sqrt(a); }
};

// The AVX2 chains, in floors_avx2.cpp (built with -mavx2).
double avx2_add_work();
double avx2_div_work();
double avx2_sqrt_work();

// The AVX-512 chains, in floors_avx512.cpp (built with -mavx512f).
double avx512_add_work();
double avx512_mul_work();

inline double sse2_add_work() { return chains<tovrane::simd::V2>(Add{}); }
inline double sse2_div_work() { return chains<tovrane::simd::V2>(Divide{}); }
inline double sse2_sqrt_work() { return chains<tovrane::simd::V2>(Root{}); }

template <double (*Work)(), int Lanes> inline void vector_op(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Work());
    state.counters["ns/lane-op"] = benchmark::Counter(
        (double)reps * 8 * Lanes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

inline void sse2_add(benchmark::State &state) { vector_op<sse2_add_work, 2>(state); }
inline void sse2_div(benchmark::State &state) { vector_op<sse2_div_work, 2>(state); }
inline void sse2_sqrt(benchmark::State &state) { vector_op<sse2_sqrt_work, 2>(state); }
inline void avx2_add(benchmark::State &state) { vector_op<avx2_add_work, 4>(state); }
inline void avx2_div(benchmark::State &state) { vector_op<avx2_div_work, 4>(state); }
inline void avx2_sqrt(benchmark::State &state) { vector_op<avx2_sqrt_work, 4>(state); }
inline void avx512_add(benchmark::State &state) { vector_op<avx512_add_work, 8>(state); }
inline void avx512_mul(benchmark::State &state) { vector_op<avx512_mul_work, 8>(state); }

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
