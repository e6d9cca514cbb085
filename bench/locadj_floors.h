// locadj_floors.h - what bounds the layout pass: the divider's work and the
// potential calls. Divisions and square roots are timed alone on varied
// operands at each width the kernel sets use (scalar as in the
// straightforward form, 256-bit, 512-bit; the wider forms are compiled for
// their instruction sets here and run only where the CPU has them). The
// work itself is counted from the workload by replaying the kernel's
// blocking and its choice, vector by vector, between the corrected
// quotients and division, so a floor is what this run's kernel must do.
#ifndef TOVRANE_BENCH_LOCADJ_FLOORS_H
#define TOVRANE_BENCH_LOCADJ_FLOORS_H

#include <benchmark/benchmark.h>

#if TOVRANE_X86
#include "locadj_kernel.h"
#include "workloads.h"

#include <immintrin.h>

#include <cmath>
#include <random>
#include <vector>

namespace locadj_floors {

constexpr int ops = 8192;

// Operands in the range of the workloads' distances and targets.
struct Operands {
    std::vector<double> a, b;
    Operands()
    {
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> u(0.1, 10);
        for (int i = 0; i < ops; i++) {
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

// ops independent divisions or roots of one width; the sums only keep the
// results alive and never wait on one another.
inline double scalar_div(const double *a, const double *b)
{
    double s0 = 0, s1 = 0;
    for (int i = 0; i < ops; i += 2) {
        s0 += a[i] / b[i];
        s1 += a[i + 1] / b[i + 1];
    }
    return s0 + s1;
}

inline double scalar_root(const double *a, const double *)
{
    double s0 = 0, s1 = 0;
    for (int i = 0; i < ops; i += 2) {
        s0 += __builtin_sqrt(a[i]);
        s1 += __builtin_sqrt(a[i + 1]);
    }
    return s0 + s1;
}

__attribute__((target("avx2"))) inline double avx2_div(const double *a, const double *b)
{
    __m256d s0 = _mm256_setzero_pd(), s1 = s0;
    for (int i = 0; i < ops; i += 8) {
        s0 = _mm256_add_pd(s0, _mm256_div_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
        s1 = _mm256_add_pd(s1, _mm256_div_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4)));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, _mm256_add_pd(s0, s1));
    return lanes[0];
}

__attribute__((target("avx2"))) inline double avx2_root(const double *a, const double *)
{
    __m256d s0 = _mm256_setzero_pd(), s1 = s0;
    for (int i = 0; i < ops; i += 8) {
        s0 = _mm256_add_pd(s0, _mm256_sqrt_pd(_mm256_loadu_pd(a + i)));
        s1 = _mm256_add_pd(s1, _mm256_sqrt_pd(_mm256_loadu_pd(a + i + 4)));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, _mm256_add_pd(s0, s1));
    return lanes[0];
}

__attribute__((target("avx512f"))) inline double avx512_div(const double *a, const double *b)
{
    __m512d s0 = _mm512_setzero_pd(), s1 = s0;
    for (int i = 0; i < ops; i += 16) {
        s0 = _mm512_add_pd(s0, _mm512_div_pd(_mm512_loadu_pd(a + i), _mm512_loadu_pd(b + i)));
        s1 = _mm512_add_pd(s1, _mm512_div_pd(_mm512_loadu_pd(a + i + 8), _mm512_loadu_pd(b + i + 8)));
    }
    double lanes[8];
    _mm512_storeu_pd(lanes, _mm512_add_pd(s0, s1));
    return lanes[0];
}

__attribute__((target("avx512f"))) inline double avx512_root(const double *a, const double *)
{
    __m512d s0 = _mm512_setzero_pd(), s1 = s0;
    for (int i = 0; i < ops; i += 16) {
        s0 = _mm512_add_pd(s0, _mm512_maskz_sqrt_pd((__mmask8)0xff, _mm512_loadu_pd(a + i)));
        s1 = _mm512_add_pd(s1, _mm512_maskz_sqrt_pd((__mmask8)0xff, _mm512_loadu_pd(a + i + 8)));
    }
    double lanes[8];
    _mm512_storeu_pd(lanes, _mm512_add_pd(s0, s1));
    return lanes[0];
}

// ns per instruction (of its width), timed alone.
template <double (*Work)(const double *, const double *), int Width>
inline void pass(benchmark::State &state)
{
    const Operands &o = operands();
    for (auto _ : state)
        benchmark::DoNotOptimize(Work(o.a.data(), o.b.data()));
    state.counters["ns/op"] = benchmark::Counter(
        (double)ops / Width, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The divider's work on one layout: instructions of the set's width
// (vector) and scalar ones (the pairs among a block's own rows), with the
// potential calls and how many of the vectors took the corrected quotients.
struct Work {
    double vector_divs = 0, vector_roots = 0, scalar_divs = 0, scalar_roots = 0, calls = 0;
    double corrected_vectors = 0, divided_vectors = 0;
};

// width 1 is the straightforward form: five divisions and a root a pair.
// Otherwise the kernel's blocking (rows in blocks of eight, four for SSE2,
// partners in sweeps and vectors of the width, padding lanes at the point
// (0, 0, 0), and where a block goes one row at a time)
// and its rule: a vector whose S and components all lie inside the
// quotients' window, under round-to-nearest, divides three times (1/S,
// T/scale, the magnitude or D/scale), any other five times; one root.
inline Work count(const workloads::Layout &l, int width, bool corrects)
{
    Work w;
    const size_t n = (size_t)l.n;
    auto repels = [&](size_t i, size_t j) {
        const double *p = &l.pos[3 * i], *q = &l.pos[3 * j];
        const double ex = p[0] - q[0], ey = p[1] - q[1], ez = p[2] - q[2];
        return l.target[i * n + j] > std::sqrt((ex * ex + ey * ey) + ez * ez);
    };
    for (size_t i = 0; i + 1 < n; i++)
        for (size_t j = i + 1; j < n; j++)
            if (repels(i, j))
                w.calls += 2;
    if (width == 1) {
        w.scalar_divs = 5.0 * n * (n - 1) / 2;
        w.scalar_roots = n * (n - 1) / 2.0;
        return w;
    }
    const size_t lanes = (size_t)width, block = lanes < 4 ? 4 : 8;
    auto count_vector = [&](size_t i, size_t j, size_t m) {
        const double *p = &l.pos[3 * i];
        bool inside = corrects;
        for (size_t k = 0; k < lanes; k++) {
            const double *q = k < m ? &l.pos[3 * (j + k)] : nullptr;
            const double ex = p[0] - (q ? q[0] : 0), ey = p[1] - (q ? q[1] : 0), ez = p[2] - (q ? q[2] : 0);
            const double s = (std::fabs(ex) + std::fabs(ey)) + std::fabs(ez);
            const double least = std::fmin(std::fmin(std::fabs(ex), std::fabs(ey)), std::fabs(ez));
            inside = inside && s < tovrane::window_hi && least > tovrane::window_lo;
        }
        w.vector_divs += inside ? 3 : 5;
        w.vector_roots += 1;
        (inside ? w.corrected_vectors : w.divided_vectors) += 1;
    };
    // Rows i0 .. i0+rows-1 against partners j_from .. n-1, in sweeps and
    // vectors; unless `checked`, the first vector with a repelling pair
    // stops the rows there if more than one of them repels from it on.
    // Returns where they stopped (n: not).
    auto rows_against_partners = [&](size_t i0, size_t rows, size_t j_from, bool checked) {
        const size_t sweep = rows == 1 ? tovrane::sweep<1> : rows == 4 ? tovrane::sweep<4> : tovrane::sweep<8>;
        for (size_t j0 = j_from; j0 < n; j0 += sweep) {
            const size_t len = n - j0 < sweep ? n - j0 : sweep;
            for (size_t t = 0; t < len; t += lanes) {
                const size_t j = j0 + t, m = len - t < lanes ? len - t : lanes;
                bool repelling = false;
                for (size_t r = 0; r < rows; r++) {
                    count_vector(i0 + r, j, m);
                    for (size_t k = 0; k < m; k++)
                        repelling = repelling || repels(i0 + r, j + k);
                }
                if (checked || !repelling)
                    continue;
                int apart = 0;
                for (size_t r = 0; r < rows; r++)
                    for (size_t k = j; k < n; k++)
                        if (repels(i0 + r, k)) {
                            apart++;
                            break;
                        }
                if (apart > 1)
                    return j;
                checked = true;
            }
        }
        return n;
    };
    // A block goes one row at a time from its start where more than one of
    // its rows repels and one of them does so among the block's own pairs;
    // otherwise from where the carried pass stops, if it does.
    size_t i0 = 0;
    for (; i0 + block <= n; i0 += block) {
        int within = 0, apart = 0;
        for (size_t i = i0; i < i0 + block; i++)
            for (size_t j = i + 1; j < n; j++)
                if (repels(i, j)) { /* the first: within the block if any is */
                    within += j < i0 + block;
                    apart++;
                    break;
                }
        size_t from = i0 + 1;
        if (!within || apart <= 1) {
            w.scalar_divs += 5.0 * block * (block - 1) / 2;
            w.scalar_roots += block * (block - 1) / 2.0;
            from = rows_against_partners(i0, block, i0 + block, within != 0);
        }
        for (size_t i = i0; from < n && i < i0 + block; i++)
            rows_against_partners(i, 1, from > i + 1 ? from : i + 1, true);
    }
    for (; i0 + 1 < n; i0++)
        rows_against_partners(i0, 1, i0 + 1, true);
    return w;
}

} // namespace locadj_floors
#endif

#endif
