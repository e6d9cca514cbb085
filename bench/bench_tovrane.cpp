// bench_tovrane - each workload through the library's entry point and,
// side by side in this binary, through the straightforward form of
// tests/reference.h. After the runs a table gives each workload's median
// time for both and their ratio.
#include "exact.h"
#include "floors.h"
#include "kernels.h"
#include "library.h"
#include "locadj_floors.h"
#include "reference.h"
#include "workloads.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using tovrane_test::lib;
using tovrane_test::same;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench: %s differs from the straightforward form\n", what);
        std::exit(1);
    }
}

const char *const clustering_names[] = {"censearch/4000x64x256", "censearch/4000x64x256_missing10",
                                        "censearch/50000x16x24", "censearch/300x300x1000_missing2"};
const char *const layout_names[] = {"locadj/2000_attraction", "locadj/2000_repulsion_type1",
                                    "locadj/2000_mixed_type2"};

// ---- censearch ----

using CensearchFn = int (*)(int, int, int, const double *, const double *, const int *, int *, int *);

int library_censearch(int a, int b, int c, const double *d, const double *e, const int *f, int *g, int *h)
{
    return lib().censearch(a, b, c, d, e, f, g, h);
}

const workloads::Clustering &clustering_case(int which)
{
    static const workloads::Clustering cases[] = {
        workloads::clustering(4000, 64, 256, 0.0),
        workloads::clustering(4000, 64, 256, 0.10),
        workloads::clustering(50000, 16, 24, 0.0),
        workloads::clustering(300, 300, 1000, 0.02),
    };
    return cases[which];
}

void BM_censearch(benchmark::State &state, CensearchFn fn, int which)
{
    const workloads::Clustering &c = clustering_case(which);
    std::vector<int> assign = c.assign, sign = c.sign, want_assign = c.assign, want_sign = c.sign;
    fn(c.nrow, c.ncen, c.nvar, c.data.data(), c.cen.data(), c.active.data(), assign.data(), sign.data());
    reference::censearch(c.nrow, c.ncen, c.nvar, c.data.data(), c.cen.data(), c.active.data(),
                         want_assign.data(), want_sign.data());
    check(assign == want_assign && sign == want_sign, "censearch");
    for (auto _ : state) {
        std::memcpy(assign.data(), c.assign.data(), assign.size() * sizeof(int));
        benchmark::DoNotOptimize(fn(c.nrow, c.ncen, c.nvar, c.data.data(), c.cen.data(),
                                    c.active.data(), assign.data(), sign.data()));
        benchmark::ClobberMemory();
    }
    const double pair_entries = (double)c.nrow * c.ncen * c.nvar;
    state.counters["pair-entries/s"] = benchmark::Counter(pair_entries, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- locadj ----

using LocadjFn = void (*)(int, int, double, const double *, double *, double *, double *, double *, double);

void library_locadj(int a, int b, double c, const double *d, double *e, double *f, double *g, double *h, double i)
{
    lib().locadj(a, b, c, d, e, f, g, h, i);
}

// One kernel set directly, beside the library's choice.
template <tovrane::Isa Set>
void set_locadj(int a, int b, double c, const double *d, double *e, double *f, double *g, double *h, double i)
{
    tovrane::locadj_with(Set, a, b, c, d, e, f, g, h, i);
}

const workloads::Layout &layout_case(int which)
{
    static const workloads::Layout cases[] = {
        workloads::layout(2000, 0, workloads::Targets::attraction),
        workloads::layout(2000, 1, workloads::Targets::repulsion),
        workloads::layout(2000, 2, workloads::Targets::mixed),
    };
    return cases[which];
}

void BM_locadj(benchmark::State &state, LocadjFn fn, int which)
{
    const workloads::Layout &l = layout_case(which);
    const size_t n = l.n;
    std::vector<double> pos = l.pos, dx(n), dy(n), dz(n);
    std::vector<double> wpos = l.pos, wdx(n), wdy(n), wdz(n);
    fn(l.n, l.type, l.scale, l.target.data(), pos.data(), dx.data(), dy.data(), dz.data(), l.step);
    reference::locadj(l.n, l.type, l.scale, l.target.data(), wpos.data(), wdx.data(), wdy.data(), wdz.data(), l.step);
    check(same(pos, wpos) && same(dx, wdx) && same(dy, wdy) && same(dz, wdz), "locadj");
    for (auto _ : state) {
        std::memcpy(pos.data(), l.pos.data(), pos.size() * sizeof(double));
        std::fill(dx.begin(), dx.end(), 0.0);
        std::fill(dy.begin(), dy.end(), 0.0);
        std::fill(dz.begin(), dz.end(), 0.0);
        fn(l.n, l.type, l.scale, l.target.data(), pos.data(), dx.data(), dy.data(), dz.data(), l.step);
        benchmark::ClobberMemory();
    }
    state.counters["pairs/s"] = benchmark::Counter(n * (n - 1) / 2.0, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- sdist ----

using SdistFn = int (*)(int, const double *, const double *, double *);

int library_sdist(int n, const double *x, const double *y, double *d) { return lib().sdist(n, x, y, d); }

void BM_sdist(benchmark::State &state, SdistFn fn)
{
    static const workloads::Clustering c = workloads::clustering(2, 1, 4 << 20, 0.05);
    const double *x = c.data.data(), *y = c.data.data() + c.nvar;
    double d = 0, want = 0;
    check(fn(c.nvar, x, y, &d) == reference::sdist(c.nvar, x, y, &want) && same(d, want), "sdist");
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(c.nvar, x, y, &d));
        benchmark::ClobberMemory();
    }
    state.counters["entries/s"] = benchmark::Counter(c.nvar, benchmark::Counter::kIsIterationInvariantRate);
}

// Collects the median of each run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median")
                continue;
            const std::string name = r.run_name.function_name;
            auto lane = r.counters.find("ns/lane-op");
            auto pair = r.counters.find("ns/pair");
            if (pair != r.counters.end())
                pair_floors_[name] = pair->second.value * 1e9;
            else if (lane != r.counters.end())
                floors_[name] = lane->second.value * 1e9; // seconds to ns
            else
                times_[name] = r.GetAdjustedRealTime(); // in ms
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-34s %14s %16s %8s\n", "workload", "library", "straightforward", "ratio");
        for (const char *side : {"library/", "avx2 set/", "avx512 set/"})
            for (const auto &[name, t] : times_) {
                const std::string prefix = side;
                if (name.rfind(prefix, 0) != 0)
                    continue;
                const std::string workload = name.substr(prefix.size());
                auto base = times_.find("straightforward/" + workload);
                if (base == times_.end())
                    continue;
                const std::string label = prefix == "library/" ? workload : prefix + workload;
                std::printf("%-34s %11.3f ms %13.3f ms %7.2fx\n", label.c_str(), t,
                            base->second, base->second / t);
            }
        print_floors();
        print_layout_floors();
    }

private:
    double floor_ns(const char *a, const char *b) const
    {
        double best = 0;
        for (const char *k : {a, b}) {
            auto f = floors_.find(k);
            if (f != floors_.end() && (best == 0 || f->second < best))
                best = f->second;
        }
        return best;
    }

    // The least time each workload's bounding operations take on this
    // machine, from the measured throughput of those operations alone.
    void print_floors() const
    {
        const double add = floor_ns("floor/sse2_add", "floor/avx2_add");
        const double div = floor_ns("floor/sse2_div", "floor/avx2_div");
        const double root = floor_ns("floor/sse2_sqrt", "floor/avx2_sqrt");
        const double log = floor_ns("floor/log_call", "floor/log_call");
        const double atan = floor_ns("floor/atan_call", "floor/atan_call");
        if (add == 0)
            return;
        std::printf("\nfloors on this machine: %.3f ns per lane add, %.3f ns per lane divide, "
                    "%.3f ns per lane square root, %.1f ns per log, %.1f ns per atan\n", add, div, root, log, atan);
        std::printf("%-34s %14s  %s\n", "workload", "floor", "bounded by");
        for (int w = 0; w < 4; w++) {
            const workloads::Clustering &c = clustering_case(w);
            int active = 0;
            for (int a : c.active)
                active += a != 0;
            // Four adds per centre entry: x - y, x + y, and one into each sum.
            const double ms = (double)c.nrow * active * c.nvar * 4 * add / 1e6;
            std::printf("%-34s %11.3f ms  4 adds per centre entry\n", clustering_names[w], ms);
        }
        for (int w = 0; w < 3; w++) {
            const workloads::Layout &l = layout_case(w);
            double pairs = 0;
            std::vector<double> args; // the potential's arguments, T/scale then D/scale per repelling pair
            for (int i = 0; i < l.n; i++)
                for (int j = i + 1; j < l.n; j++) {
                    const double *p = &l.pos[3 * i], *q = &l.pos[3 * j];
                    const double ex = p[0] - q[0], ey = p[1] - q[1], ez = p[2] - q[2];
                    const double t = l.target[(size_t)i * l.n + j], dist = std::sqrt((ex * ex + ey * ey) + ez * ez);
                    pairs++;
                    if (t > dist) {
                        args.push_back(t / l.scale);
                        args.push_back(dist / l.scale);
                    }
                }
            // The potential calls alone, timed on the workload's own arguments.
            const auto start = std::chrono::steady_clock::now();
            double sink = 0;
            for (double a : args)
                sink += l.type == 1 ? reference::naive_log1p(a) : tovrane::platform_atan(a);
            benchmark::DoNotOptimize(sink);
            const double calls_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // Five divisions a pair (T/scale, the magnitude or D/scale, three
            // direction components) and a square root.
            const double ms = pairs * (5 * div + root) / 1e6 + calls_ms;
            std::printf("%-34s %11.3f ms  5 divides and a root a pair; %zu potential calls (%.3f ms)\n",
                        layout_names[w], ms, args.size(), calls_ms);
        }
    }

    // The layout pass's divisions and root at each width, against each
    // workload's pairs: the straightforward form cannot beat the scalar
    // figure, a kernel set not its own width's, and their quotient bounds
    // the ratio of a workload with few potential calls.
    void print_layout_floors() const
    {
        auto find = [&](const char *k) {
            auto f = pair_floors_.find(k);
            return f == pair_floors_.end() ? 0.0 : f->second;
        };
        const double scalar = find("floor/locadj_scalar"), avx2 = find("floor/locadj_avx2"),
                     avx512 = find("floor/locadj_avx512");
        if (scalar == 0)
            return;
        std::printf("\nlocadj: 5 divides and a root a pair take %.2f ns scalar, %.2f ns with AVX2, "
                    "%.2f ns with AVX-512 (0 = not run)\n", scalar, avx2, avx512);
        std::printf("%-34s %10s %10s %10s  %s\n", "workload", "scalar", "AVX2", "AVX-512", "scalar / AVX2, scalar / AVX-512");
        for (int w = 0; w < 3; w++) {
            const workloads::Layout &l = layout_case(w);
            const double pairs = (double)l.n * (l.n - 1) / 2;
            std::printf("%-34s %7.2f ms %7.2f ms %7.2f ms  %.2fx, %.2fx\n", layout_names[w], pairs * scalar / 1e6,
                        pairs * avx2 / 1e6, pairs * avx512 / 1e6, avx2 ? scalar / avx2 : 0.0,
                        avx512 ? scalar / avx512 : 0.0);
        }
    }

    std::map<std::string, double> times_, floors_, pair_floors_;
};

void register_all()
{
    struct Side {
        const char *name;
        CensearchFn censearch;
        LocadjFn locadj;
        SdistFn sdist;
    } sides[] = {{"library", library_censearch, library_locadj, library_sdist},
                 {"straightforward", reference::censearch, reference::locadj, reference::sdist}};
    const char *const *clusterings = clustering_names, *const *layouts = layout_names;
    for (int w = 0; w < 4; w++)
        for (const Side &s : sides)
            benchmark::RegisterBenchmark((std::string(s.name) + "/" + clusterings[w]).c_str(),
                                         BM_censearch, s.censearch, w)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int w = 0; w < 3; w++)
        for (const Side &s : sides)
            benchmark::RegisterBenchmark((std::string(s.name) + "/" + layouts[w]).c_str(), BM_locadj,
                                         s.locadj, w)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
#if TOVRANE_X86
    // The AVX2 and AVX-512 sets side by side, where the CPU runs them.
    for (int w = 0; w < 3; w++) {
        if (__builtin_cpu_supports("avx2"))
            benchmark::RegisterBenchmark((std::string("avx2 set/") + layouts[w]).c_str(), BM_locadj,
                                         set_locadj<tovrane::Isa::avx2>, w)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        if (__builtin_cpu_supports("avx512f"))
            benchmark::RegisterBenchmark((std::string("avx512 set/") + layouts[w]).c_str(), BM_locadj,
                                         set_locadj<tovrane::Isa::avx512>, w)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RegisterBenchmark("floor/locadj_scalar", locadj_floors::pass<locadj_floors::scalar_work>)->UseRealTime();
    if (__builtin_cpu_supports("avx2"))
        benchmark::RegisterBenchmark("floor/locadj_avx2", locadj_floors::pass<locadj_floors::avx2_work>)->UseRealTime();
    if (__builtin_cpu_supports("avx512f"))
        benchmark::RegisterBenchmark("floor/locadj_avx512", locadj_floors::pass<locadj_floors::avx512_work>)->UseRealTime();
#endif
    for (const Side &s : sides)
        benchmark::RegisterBenchmark((std::string(s.name) + "/sdist/4M_missing5").c_str(), BM_sdist, s.sdist)
            ->Unit(benchmark::kMillisecond)->UseRealTime();

    benchmark::RegisterBenchmark("floor/sse2_add", floors::sse2_add)->UseRealTime();
    benchmark::RegisterBenchmark("floor/sse2_div", floors::sse2_div)->UseRealTime();
    benchmark::RegisterBenchmark("floor/sse2_sqrt", floors::sse2_sqrt)->UseRealTime();
    if (__builtin_cpu_supports("avx2")) {
        benchmark::RegisterBenchmark("floor/avx2_add", floors::avx2_add)->UseRealTime();
        benchmark::RegisterBenchmark("floor/avx2_div", floors::avx2_div)->UseRealTime();
        benchmark::RegisterBenchmark("floor/avx2_sqrt", floors::avx2_sqrt)->UseRealTime();
    }
    benchmark::RegisterBenchmark("floor/log_call", floors::call<tovrane::platform_log>)->UseRealTime();
    benchmark::RegisterBenchmark("floor/atan_call", floors::call<tovrane::platform_atan>)->UseRealTime();
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    register_all();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
