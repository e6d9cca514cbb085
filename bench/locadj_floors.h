// locadj_floors.h - what bounds the layout pass: its five divisions and one
// square root a pair, timed alone on varied operands at each width the
// kernel sets use (scalar as in the straightforward form, 256-bit, 512-bit).
// The 256- and 512-bit forms are compiled for their instruction sets here
// and run only where the CPU has them.
#ifndef TOVRANE_BENCH_LOCADJ_FLOORS_H
#define TOVRANE_BENCH_LOCADJ_FLOORS_H

#include <benchmark/benchmark.h>

#if TOVRANE_X86
#include <immintrin.h>

#include <random>
#include <vector>

namespace locadj_floors {

constexpr int pairs = 8192;

// Operands in the range of the workloads' distances and targets.
struct Operands {
    std::vector<double> a, b;
    Operands()
    {
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> u(0.1, 10);
        for (int i = 0; i < pairs; i++) {
            a.push_back(u(rng));
            b.push_back(u(rng));
        }
    }
};

inline const Operands &operands()
{
    static const Operands o;
    return o;
}

// Per pair: a square root and five divisions, one of them after the root,
// as in the pass; the sums only keep the results alive.
inline double scalar_work(const double *a, const double *b)
{
    double s0 = 0, s1 = 0, s2 = 0;
    for (int i = 0; i < pairs; i++) {
        const double q = __builtin_sqrt(a[i]);
        s0 += a[i] / b[i];
        s1 += b[i] / a[i];
        s2 += q / b[i];
        s0 += q / a[i];
        s1 += a[i] / (b[i] + q);
    }
    return s0 + s1 + s2;
}

__attribute__((target("avx2"))) inline double avx2_work(const double *a, const double *b)
{
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0;
    for (int i = 0; i < pairs; i += 4) {
        const __m256d x = _mm256_loadu_pd(a + i), y = _mm256_loadu_pd(b + i), q = _mm256_sqrt_pd(x);
        s0 = _mm256_add_pd(s0, _mm256_div_pd(x, y));
        s1 = _mm256_add_pd(s1, _mm256_div_pd(y, x));
        s2 = _mm256_add_pd(s2, _mm256_div_pd(q, y));
        s0 = _mm256_add_pd(s0, _mm256_div_pd(q, x));
        s1 = _mm256_add_pd(s1, _mm256_div_pd(x, _mm256_add_pd(y, q)));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, _mm256_add_pd(s0, _mm256_add_pd(s1, s2)));
    return lanes[0];
}

__attribute__((target("avx512f"))) inline double avx512_work(const double *a, const double *b)
{
    __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0;
    for (int i = 0; i < pairs; i += 8) {
        const __m512d x = _mm512_loadu_pd(a + i), y = _mm512_loadu_pd(b + i);
        const __m512d q = _mm512_maskz_sqrt_pd((__mmask8)0xff, x);
        s0 = _mm512_add_pd(s0, _mm512_div_pd(x, y));
        s1 = _mm512_add_pd(s1, _mm512_div_pd(y, x));
        s2 = _mm512_add_pd(s2, _mm512_div_pd(q, y));
        s0 = _mm512_add_pd(s0, _mm512_div_pd(q, x));
        s1 = _mm512_add_pd(s1, _mm512_div_pd(x, _mm512_add_pd(y, q)));
    }
    double lanes[8];
    _mm512_storeu_pd(lanes, _mm512_add_pd(s0, _mm512_add_pd(s1, s2)));
    return lanes[0];
}

template <double (*Work)(const double *, const double *)> inline void pass(benchmark::State &state)
{
    const Operands &o = operands();
    for (auto _ : state)
        benchmark::DoNotOptimize(Work(o.a.data(), o.b.data()));
    state.counters["ns/pair"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace locadj_floors
#endif

#endif
