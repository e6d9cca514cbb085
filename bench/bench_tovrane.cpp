// bench_tovrane - each workload through the library's entry point and,
// side by side in this binary, through the straightforward form of
// tests/support/reference.h. After the runs a table gives each workload's median
// time for both and their ratio, then a floor per workload.
#include "bits.h"
#include "floors.h"
#include "kernels.h"
#include "library.h"
#include "locadj_floors.h"
#include "reference.h"
#include "workloads.h"

#include <benchmark/benchmark.h>

#if TOVRANE_X86
#  include <cpuid.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using tovrane_test::lib;
using tovrane_test::same;

#if TOVRANE_X86
// The censearch kernel sets built once more to count their work, in a
// namespace of their own (see CMakeLists.txt).
#  define tovrane tovrane_counting
#  include "censearch_work.h"
#  undef tovrane
namespace tovrane_counting {
size_t work[work_kinds];
void count_work(Work what, size_t n) { work[what] += n; }
int censearch_sse2(int nrow, int ncen, int nvar, const double *data, const double *cen, const int *active,
                   int *assign, int *sign);
int censearch_avx2(int nrow, int ncen, int nvar, const double *data, const double *cen, const int *active,
                   int *assign, int *sign);
int censearch_avx512(int nrow, int ncen, int nvar, const double *data, const double *cen, const int *active,
                     int *assign, int *sign);
} // namespace tovrane_counting
#endif

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench: %s differs from the straightforward form\n", what);
        std::exit(1);
    }
}

// The throughput of the operations that bound the workloads, in ns a lane
// operation (0 where not measured).
struct Floors {
    double add, mul, div, root, log, atan;
};

// Who runs a workload: the library's export, the straightforward form, or
// (censearch and locadj) one kernel set called directly.
enum class Side { library, straightforward, avx2_set, avx512_set };

const char *side_name(Side side)
{
    switch (side) {
    case Side::library: return "library";
    case Side::straightforward: return "straightforward";
    case Side::avx2_set: return "avx2 set";
    default: return "avx512 set";
    }
}

tovrane::Isa side_isa(Side side) { return side == Side::avx512_set ? tovrane::Isa::avx512 : tovrane::Isa::avx2; }

// One workload: its inputs, a run through one side, and its floor.
class Case {
public:
    virtual ~Case() = default;
    virtual void run(benchmark::State &state, Side side) const = 0;
    // The least time of the bounding operations (ms), and what they are.
    virtual double floor_ms(const Floors &f, std::string &bounded_by) const = 0;
};

// ---- censearch ----

class CensearchCase : public Case {
public:
    CensearchCase(int nrow, int ncen, int nvar, double missing, double centre_missing, workloads::Start start)
        : c_(workloads::clustering(nrow, ncen, nvar, missing, centre_missing, start, reference::censearch))
    {
        std::vector<int> assign = c_.assign, sign = c_.sign, want_assign = c_.assign, want_sign = c_.sign;
        lib().censearch(c_.nrow, c_.ncen, c_.nvar, c_.data.data(), c_.cen.data(), c_.active.data(),
                        assign.data(), sign.data());
        reference::censearch(c_.nrow, c_.ncen, c_.nvar, c_.data.data(), c_.cen.data(), c_.active.data(),
                             want_assign.data(), want_sign.data());
        check(assign == want_assign && sign == want_sign, "censearch");
#if TOVRANE_X86
        // The work of one pass of the set the library chooses here.
        using namespace tovrane_counting;
        for (size_t &n : work)
            n = 0;
        assign = c_.assign;
        sign = c_.sign;
        const auto counted = __builtin_cpu_supports("avx512f") ? censearch_avx512
                             : __builtin_cpu_supports("avx2")  ? censearch_avx2
                                                               : censearch_sse2;
        counted(c_.nrow, c_.ncen, c_.nvar, c_.data.data(), c_.cen.data(), c_.active.data(), assign.data(),
                sign.data());
        check(assign == want_assign && sign == want_sign, "censearch, counted");
        lanes_ = (double)(work[lanes_summed] + work[current_lanes_summed] + work[apart_lanes]);
        pruned_ = (double)work[rows_pruned] / c_.nrow;
        bound_ = (double)work[bound_lanes];
        share_ = work[candidate_entries_in_full] ? (double)work[candidate_entries_summed] /
                                                       (double)work[candidate_entries_in_full]
                                                 : 0.0;
#endif
    }
    void run(benchmark::State &state, Side side) const override
    {
        std::vector<int> assign = c_.assign, sign = c_.sign;
        auto pass = [&] {
            if (side == Side::library)
                return lib().censearch(c_.nrow, c_.ncen, c_.nvar, c_.data.data(), c_.cen.data(),
                                       c_.active.data(), assign.data(), sign.data());
            if (side == Side::straightforward)
                return reference::censearch(c_.nrow, c_.ncen, c_.nvar, c_.data.data(), c_.cen.data(),
                                            c_.active.data(), assign.data(), sign.data());
            return tovrane::censearch_with(side_isa(side), c_.nrow, c_.ncen, c_.nvar, c_.data.data(),
                                           c_.cen.data(), c_.active.data(), assign.data(), sign.data());
        };
        for (auto _ : state) {
            std::memcpy(assign.data(), c_.assign.data(), assign.size() * sizeof(int));
            benchmark::DoNotOptimize(pass());
            benchmark::ClobberMemory();
        }
        state.counters["pair-entries/s"] = benchmark::Counter(
            (double)c_.nrow * c_.ncen * c_.nvar, benchmark::Counter::kIsIterationInvariantRate);
    }
    double floor_ms(const Floors &f, std::string &bounded_by) const override
    {
        // Each lane-entry the kernel sums, counted in this run (candidates'
        // lanes, used or not, and the current centres'): x - y, x + y, two
        // squares and one add into each sum.
        // The lower bound's lane-entries apart: one fused multiply-add each,
        // taken at a multiply's throughput. Rows done at their current
        // centre are counted, and the table of centre distances that
        // prunes them is summed like a current centre.
        char what[240];
        std::snprintf(what, sizeof what,
                      "4 adds, 2 multiplies per lane-entry summed: %.3g G; %.1f%% of candidate entries; "
                      "bound, 1 FMA per lane-entry: %.3g G; %.1f%% of rows pruned",
                      lanes_ / 1e9, 100 * share_, bound_ / 1e9, 100 * pruned_);
        bounded_by = what;
        return (lanes_ * (4 * f.add + 2 * f.mul) + bound_ * f.mul) / 1e6;
    }

private:
    workloads::Clustering c_;
    double lanes_ = 0, bound_ = 0, share_ = 0, pruned_ = 0; // counted once, before timing
};

// ---- locadj ----

class LocadjCase : public Case {
public:
    LocadjCase(int n, int type, workloads::Targets targets) : l_(workloads::layout(n, type, targets))
    {
        const size_t un = l_.n;
        std::vector<double> pos = l_.pos, dx(un), dy(un), dz(un);
        std::vector<double> wpos = l_.pos, wdx(un), wdy(un), wdz(un);
        lib().locadj(l_.n, l_.type, l_.scale, l_.target.data(), pos.data(), dx.data(), dy.data(), dz.data(),
                     l_.step);
        reference::locadj(l_.n, l_.type, l_.scale, l_.target.data(), wpos.data(), wdx.data(), wdy.data(),
                          wdz.data(), l_.step);
        check(same(pos, wpos) && same(dx, wdx) && same(dy, wdy) && same(dz, wdz), "locadj");
    }
    void run(benchmark::State &state, Side side) const override
    {
        const size_t n = l_.n;
        std::vector<double> pos = l_.pos, dx(n), dy(n), dz(n);
        auto fn = [&](int a, int b, double c, const double *d, double *e, double *f, double *g, double *h,
                      double i) {
            if (side == Side::library)
                lib().locadj(a, b, c, d, e, f, g, h, i);
            else if (side == Side::straightforward)
                reference::locadj(a, b, c, d, e, f, g, h, i);
            else
                tovrane::locadj_with(side_isa(side), a, b, c, d, e, f, g, h, i);
        };
        for (auto _ : state) {
            std::memcpy(pos.data(), l_.pos.data(), pos.size() * sizeof(double));
            std::fill(dx.begin(), dx.end(), 0.0);
            std::fill(dy.begin(), dy.end(), 0.0);
            std::fill(dz.begin(), dz.end(), 0.0);
            fn(l_.n, l_.type, l_.scale, l_.target.data(), pos.data(), dx.data(), dy.data(), dz.data(), l_.step);
            benchmark::ClobberMemory();
        }
        state.counters["pairs/s"] =
            benchmark::Counter(n * (n - 1) / 2.0, benchmark::Counter::kIsIterationInvariantRate);
    }
    double floor_ms(const Floors &, std::string &bounded_by) const override
    {
        bounded_by = "see the locadj table below";
        return 0;
    }
    const workloads::Layout &layout() const { return l_; }

    // The potential calls alone, timed on the workload's own arguments (T/scale
    // then D/scale for each repelling pair), in ms.
    double calls_ms() const
    {
        std::vector<double> args;
        for (int i = 0; i < l_.n; i++)
            for (int j = i + 1; j < l_.n; j++) {
                const double *p = &l_.pos[3 * i], *q = &l_.pos[3 * j];
                const double ex = p[0] - q[0], ey = p[1] - q[1], ez = p[2] - q[2];
                const double t = l_.target[(size_t)i * l_.n + j], dist = std::sqrt((ex * ex + ey * ey) + ez * ez);
                if (t > dist) {
                    args.push_back(t / l_.scale);
                    args.push_back(dist / l_.scale);
                }
            }
        const auto start = std::chrono::steady_clock::now();
        double sink = 0;
        for (double a : args)
            sink += l_.type == 1 ? reference::naive_log1p(a) : tovrane::platform_atan(a);
        benchmark::DoNotOptimize(sink);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

private:
    workloads::Layout l_;
};

// ---- sdist ----

class SdistCase : public Case {
public:
    SdistCase(int n, double missing) : c_(workloads::clustering(2, 1, n, missing))
    {
        double d = 0, want = 0;
        check(lib().sdist(n, x(), y(), &d) == reference::sdist(n, x(), y(), &want) && same(d, want), "sdist");
    }
    void run(benchmark::State &state, Side side) const override
    {
        auto fn = side == Side::library ? lib().sdist : reference::sdist;
        double d = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(fn(c_.nvar, x(), y(), &d));
            benchmark::ClobberMemory();
        }
        state.counters["entries/s"] = benchmark::Counter(c_.nvar, benchmark::Counter::kIsIterationInvariantRate);
    }
    double floor_ms(const Floors &f, std::string &bounded_by) const override
    {
        // The sums are two chains of dependent adds, one add an entry each,
        // at the latency of an add (about 4 throughput slots of one unit).
        bounded_by = "one dependent add an entry (latency of the sum chain, taken as 4 adds)";
        return (double)c_.nvar * 4 * f.add * 2 / 1e6;
    }

private:
    const double *x() const { return c_.data.data(); }
    const double *y() const { return c_.data.data() + c_.nvar; }
    workloads::Clustering c_;
};

using workloads::Start;
using workloads::Targets;

// Every workload: its name, whether it also runs each kernel set directly,
// and how to make it. Inputs are made on first use.
struct Workload {
    const char *name;
    bool kernel_sets;
    std::unique_ptr<Case> (*make)();
};

const Workload all_workloads[] = {
    {"censearch/4000x64x256", true, [] { return std::unique_ptr<Case>(new CensearchCase(4000, 64, 256, 0.0, 0.0, Start::anywhere)); }},
    {"censearch/4000x64x256_missing10", true, [] { return std::unique_ptr<Case>(new CensearchCase(4000, 64, 256, 0.10, 0.0, Start::anywhere)); }},
    {"censearch/50000x16x24", true, [] { return std::unique_ptr<Case>(new CensearchCase(50000, 16, 24, 0.0, 0.0, Start::anywhere)); }},
    {"censearch/300x300x1000_missing2", true, [] { return std::unique_ptr<Case>(new CensearchCase(300, 300, 1000, 0.02, 0.0, Start::anywhere)); }},
    {"censearch/300x300x1000_missing2_centres2", true, [] { return std::unique_ptr<Case>(new CensearchCase(300, 300, 1000, 0.02, 0.02, Start::anywhere)); }},
    {"censearch/20000x8x64_missing5_converged", true, [] { return std::unique_ptr<Case>(new CensearchCase(20000, 8, 64, 0.05, 0.0, Start::converged)); }},
    {"censearch/4000x64x256_converged", true, [] { return std::unique_ptr<Case>(new CensearchCase(4000, 64, 256, 0.0, 0.0, Start::converged)); }},
    {"locadj/2000_attraction", true, [] { return std::unique_ptr<Case>(new LocadjCase(2000, 0, Targets::attraction)); }},
    {"locadj/2000_repulsion_type1", true, [] { return std::unique_ptr<Case>(new LocadjCase(2000, 1, Targets::repulsion)); }},
    {"locadj/2000_mixed_type2", true, [] { return std::unique_ptr<Case>(new LocadjCase(2000, 2, Targets::mixed)); }},
    {"sdist/4M_missing5", false, [] { return std::unique_ptr<Case>(new SdistCase(4 << 20, 0.05)); }},
};

const Case &workload_case(const Workload &w)
{
    static std::map<std::string, std::unique_ptr<Case>> made;
    std::unique_ptr<Case> &c = made[w.name];
    if (!c)
        c = w.make();
    return *c;
}

void BM_workload(benchmark::State &state, const Workload *w, Side side)
{
    workload_case(*w).run(state, side);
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
            auto op = r.counters.find("ns/op");
            if (op != r.counters.end())
                op_floors_[name] = op->second.value * 1e9;
            else if (lane != r.counters.end())
                floors_[name] = lane->second.value * 1e9; // seconds to ns
            else
                times_[name] = r.GetAdjustedRealTime(); // in ms
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        print_cpu();
        std::printf("\n%-42s %14s %16s %8s\n", "workload", "library", "straightforward", "ratio");
        for (const Workload &w : all_workloads) {
            auto lib_t = times_.find(std::string("library/") + w.name);
            auto base = times_.find(std::string("straightforward/") + w.name);
            if (lib_t == times_.end() || base == times_.end())
                continue;
            std::printf("%-42s %11.3f ms %13.3f ms %7.2fx\n", w.name, lib_t->second, base->second,
                        base->second / lib_t->second);
        }
        print_kernel_sets();
        print_floors();
        print_layout_floors();
    }

private:
    // Each kernel set called directly, beside the straightforward form: the
    // library's export takes one of these per call.
    void print_kernel_sets() const
    {
        std::printf("\n%-42s %14s %14s\n", "workload, kernel set", "time", "ratio");
        for (const Workload &w : all_workloads)
            for (Side side : {Side::avx2_set, Side::avx512_set}) {
                auto t = times_.find(std::string(side_name(side)) + "/" + w.name);
                auto base = times_.find(std::string("straightforward/") + w.name);
                if (t == times_.end() || base == times_.end())
                    continue;
                const std::string label = std::string(w.name) + ", " + side_name(side);
                std::printf("%-42s %11.3f ms %13.2fx\n", label.c_str(), t->second, base->second / t->second);
            }
    }

    // The CPU the figures come from, as CPUID gives it.
    static void print_cpu()
    {
#if TOVRANE_X86
        unsigned a = 0, b = 0, c = 0, d = 0;
        char vendor[13] = {};
        char brand[49] = {};
        if (!__get_cpuid(0, &a, &b, &c, &d))
            return;
        std::memcpy(vendor, &b, 4);
        std::memcpy(vendor + 4, &d, 4);
        std::memcpy(vendor + 8, &c, 4);
        __get_cpuid(1, &a, &b, &c, &d);
        const unsigned base = (a >> 8) & 0xf, family = base == 0xf ? base + ((a >> 20) & 0xff) : base;
        const unsigned model = (base == 0x6 || base == 0xf) ? ((a >> 4) & 0xf) | (((a >> 16) & 0xf) << 4) : (a >> 4) & 0xf;
        unsigned max_ext = 0;
        __get_cpuid(0x80000000, &max_ext, &b, &c, &d);
        if (max_ext >= 0x80000004)
            for (unsigned leaf = 0; leaf < 3; leaf++)
                __get_cpuid(0x80000002 + leaf, (unsigned *)(brand + 16 * leaf), (unsigned *)(brand + 16 * leaf + 4),
                            (unsigned *)(brand + 16 * leaf + 8), (unsigned *)(brand + 16 * leaf + 12));
        std::printf("\ncpu: %s family %u model %u (%s)%s%s%s\n", vendor, family, model, brand,
                    __builtin_cpu_supports("avx2") ? ", AVX2" : "", __builtin_cpu_supports("fma") ? ", FMA" : "",
                    __builtin_cpu_supports("avx512f") ? ", AVX-512F" : "");
#endif
    }

    // locadj against its floors: the divider's work the side does, counted
    // from the workload (locadj_floors.h), at the division and root times
    // measured alone in this run, and the potential calls timed alone. The
    // floor is the larger of the two (they can overlap); their sum is what
    // the side would take were nothing overlapped.
    void print_layout_floors() const
    {
        auto op = [&](const char *k) {
            auto f = op_floors_.find(k);
            return f == op_floors_.end() ? 0.0 : f->second;
        };
        const double div1 = op("floor/locadj_div_1"), root1 = op("floor/locadj_root_1");
        if (div1 == 0)
            return;
        std::printf("\nlocadj: ns per instruction timed alone: divide %.2f (1 lane), %.2f (4), %.2f (8); "
                    "square root %.2f, %.2f, %.2f (0 = not run)\n",
                    div1, op("floor/locadj_div_4"), op("floor/locadj_div_8"), root1, op("floor/locadj_root_4"),
                    op("floor/locadj_root_8"));
        std::printf("%-46s %10s %10s %10s %10s %8s %10s  %s\n", "workload, side", "time", "divider", "calls",
                    "floor", "floor/t", "sum/t", "counted: vector div, root; scalar div, root; calls; corrected");
        for (const Workload &w : all_workloads) {
            const auto *c = dynamic_cast<const LocadjCase *>(&workload_case(w));
            if (!c || times_.find(std::string("library/") + w.name) == times_.end())
                continue;
            const double calls = c->calls_ms();
            const tovrane::Isa layout = tovrane::layout_isa(); // the export's set
            const int library_width = layout == tovrane::Isa::avx512 ? 8 : layout == tovrane::Isa::avx2 ? 4 : 2;
            const struct {
                const char *side;
                int width;
            } sides[] = {{"straightforward", 1}, {"library", library_width}, {"avx2 set", 4}, {"avx512 set", 8}};
            for (const auto &sd : sides) {
                auto t = times_.find(std::string(sd.side) + "/" + w.name);
                const double vdiv = op(sd.width == 8 ? "floor/locadj_div_8" : "floor/locadj_div_4"),
                             vroot = op(sd.width == 8 ? "floor/locadj_root_8" : "floor/locadj_root_4");
                if (t == times_.end() || (sd.width > 2 && vdiv == 0))
                    continue;
                const locadj_floors::Work k = locadj_floors::count(c->layout(), sd.width, sd.width >= 4);
                // The SSE2 set's two-lane instructions, where it is the library's, at the scalar rate.
                const double per_div = sd.width == 2 ? div1 : vdiv, per_root = sd.width == 2 ? root1 : vroot;
                const double divider = (k.vector_divs * per_div + k.vector_roots * per_root + k.scalar_divs * div1 +
                                        k.scalar_roots * root1) / 1e6;
                const double floor = divider > calls ? divider : calls;
                const std::string label = std::string(w.name) + ", " + sd.side;
                const double vectors = k.corrected_vectors + k.divided_vectors;
                std::printf("%-46s %7.3f ms %7.3f ms %7.3f ms %7.3f ms %7.2f %10.2f  %.0f, %.0f; %.0f, %.0f; %.0f; %.1f%%\n",
                            label.c_str(), t->second, divider, calls, floor, floor / t->second,
                            (divider + calls) / t->second, k.vector_divs, k.vector_roots, k.scalar_divs,
                            k.scalar_roots, k.calls, vectors ? 100 * k.corrected_vectors / vectors : 0.0);
            }
        }
    }

    double fastest(std::initializer_list<const char *> names) const
    {
        double best = 0;
        for (const char *k : names) {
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
        Floors f;
        f.add = fastest({"floor/sse2_add", "floor/avx2_add", "floor/avx512_add"});
        f.mul = fastest({"floor/avx512_mul"});
        if (f.mul == 0)
            f.mul = f.add;
        f.div = fastest({"floor/sse2_div", "floor/avx2_div"});
        f.root = fastest({"floor/sse2_sqrt", "floor/avx2_sqrt"});
        f.log = fastest({"floor/log_call"});
        f.atan = fastest({"floor/atan_call"});
        if (f.add == 0)
            return;
        std::printf("\nfloors on this machine: %.3f ns per lane add, %.3f ns per lane multiply, %.3f ns per "
                    "lane divide, %.3f ns per lane square root, %.1f ns per log, %.1f ns per atan\n",
                    f.add, f.mul, f.div, f.root, f.log, f.atan);
        std::printf("%-42s %14s  %s\n", "workload", "floor", "bounded by");
        for (const Workload &w : all_workloads) {
            if (times_.find(std::string("library/") + w.name) == times_.end() ||
                dynamic_cast<const LocadjCase *>(&workload_case(w)))
                continue;
            std::string bounded_by;
            const double ms = workload_case(w).floor_ms(f, bounded_by);
            std::printf("%-42s %11.3f ms  %s\n", w.name, ms, bounded_by.c_str());
        }
    }

    std::map<std::string, double> times_, floors_, op_floors_;
};

void register_all()
{
    for (const Workload &w : all_workloads) {
        std::vector<Side> sides = {Side::library, Side::straightforward};
        if (w.kernel_sets && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            sides.push_back(Side::avx2_set);
        if (w.kernel_sets && __builtin_cpu_supports("avx512f"))
            sides.push_back(Side::avx512_set);
        for (Side side : sides)
            benchmark::RegisterBenchmark((std::string(side_name(side)) + "/" + w.name).c_str(), BM_workload, &w,
                                         side)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }

    benchmark::RegisterBenchmark("floor/sse2_add", floors::sse2_add)->UseRealTime();
    benchmark::RegisterBenchmark("floor/sse2_div", floors::sse2_div)->UseRealTime();
    benchmark::RegisterBenchmark("floor/sse2_sqrt", floors::sse2_sqrt)->UseRealTime();
    if (__builtin_cpu_supports("avx2")) {
        benchmark::RegisterBenchmark("floor/avx2_add", floors::avx2_add)->UseRealTime();
        benchmark::RegisterBenchmark("floor/avx2_div", floors::avx2_div)->UseRealTime();
        benchmark::RegisterBenchmark("floor/avx2_sqrt", floors::avx2_sqrt)->UseRealTime();
    }
    if (__builtin_cpu_supports("avx512f")) {
        benchmark::RegisterBenchmark("floor/avx512_add", floors::avx512_add)->UseRealTime();
        benchmark::RegisterBenchmark("floor/avx512_mul", floors::avx512_mul)->UseRealTime();
    }
    using namespace locadj_floors;
    benchmark::RegisterBenchmark("floor/locadj_div_1", pass<scalar_div, 1>)->UseRealTime();
    benchmark::RegisterBenchmark("floor/locadj_root_1", pass<scalar_root, 1>)->UseRealTime();
    if (__builtin_cpu_supports("avx2")) {
        benchmark::RegisterBenchmark("floor/locadj_div_4", pass<avx2_div, 4>)->UseRealTime();
        benchmark::RegisterBenchmark("floor/locadj_root_4", pass<avx2_root, 4>)->UseRealTime();
    }
    if (__builtin_cpu_supports("avx512f")) {
        benchmark::RegisterBenchmark("floor/locadj_div_8", pass<avx512_div, 8>)->UseRealTime();
        benchmark::RegisterBenchmark("floor/locadj_root_8", pass<avx512_root, 8>)->UseRealTime();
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
