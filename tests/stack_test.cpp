// The library's stack: each export, in each kernel set, measured on a
// painted stack below its caller's frame (512 bytes is the least this can
// tell), against the budget of 6 KB; and a thread with the least stack a
// thread may have (16384 bytes) calls every export twice, the first time
// through lazily bound calls.
#include "bits.h"
#include "kernel_sets.h"
#include "library.h"

#include <pthread.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <random>

using namespace tovrane_test;
using tovrane::Isa;

namespace {

// The budget holds for optimized builds, the ones shipped; an unoptimized
// build keeps every helper's frame and is only measured.
#if defined(__OPTIMIZE__)
constexpr size_t stack_budget = 6 * 1024;
#else
constexpr size_t stack_budget = 16 * 1024;
#endif

// Inputs that reach every path: long rows (several chunks, past the first
// 1,024 entries) with missing entries on both sides, rows with and without
// a current centre; a layout with attraction and repulsion.
struct Inputs {
    int nrow = 70, ncen = 37, nvar = 1300;
    std::vector<double> data, cen;
    std::vector<int> active, assign, sign;
    int n = 60;
    std::vector<double> target, pos, dx, dy, dz;
    Inputs()
    {
        std::mt19937_64 rng(4242);
        std::normal_distribution<double> value;
        for (int i = 0; i < nrow * nvar; i++)
            data.push_back(rng() % 20 ? value(rng) : qnan);
        for (int i = 0; i < ncen * nvar; i++)
            cen.push_back(rng() % 30 ? value(rng) : qnan);
        for (int j = 0; j < ncen; j++)
            active.push_back(j % 5 != 3);
        for (int i = 0; i < nrow; i++) {
            assign.push_back(i % 3 ? (int)(rng() % ncen) : -1);
            sign.push_back(0);
        }
        for (int i = 0; i < n * n; i++)
            target.push_back(std::abs(value(rng)) * 3);
        for (int i = 0; i < 3 * n; i++)
            pos.push_back(value(rng));
        dx.assign(n, 0.0);
        dy.assign(n, 0.0);
        dz.assign(n, 0.0);
    }
};

// Runs f on a thread whose stack is `size` bytes of our own, painted below
// the point of the call; returns the deepest byte f wrote, counted from
// that point.
struct Painted {
    std::function<void()> f;
    std::vector<unsigned char> stack;
    size_t depth = 0;
};

constexpr unsigned char paint = 0xa5;

__attribute__((noinline)) void paint_below(unsigned char *low, unsigned char *here)
{
    for (unsigned char *p = low; p < here - 512; p++)
        *(volatile unsigned char *)p = paint;
}

void *painted_thread(void *arg)
{
    Painted &p = *(Painted *)arg;
    unsigned char *low = p.stack.data();
    volatile unsigned char top = 0;
    unsigned char *here = (unsigned char *)&top;
    paint_below(low, here);
    p.f();
    unsigned char *deepest = low;
    while (deepest < here && *deepest == paint)
        deepest++;
    p.depth = (size_t)(here - deepest);
    return nullptr;
}

size_t stack_use(const std::function<void()> &f)
{
    Painted p{f, std::vector<unsigned char>(256 * 1024), 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, p.stack.data(), p.stack.size());
    pthread_t t;
    EXPECT_EQ(pthread_create(&t, &attr, painted_thread, &p), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return p.depth;
}

} // namespace

// Through the library as hosts load it: every export, the kernel set this
// CPU chooses.
TEST(Stack, EveryExportStaysWithinItsBudget)
{
    Inputs in;
    const Library &l = lib();
    struct Call {
        const char *what;
        std::function<void()> f;
        bool budgeted;
    } calls[] = {
        {"censearch",
         [&] {
             std::vector<int> assign = in.assign, sign = in.sign;
             l.censearch(in.nrow, in.ncen, in.nvar, in.data.data(), in.cen.data(), in.active.data(), assign.data(),
                         sign.data());
         },
         true},
        {"sdist",
         [&] {
             double d;
             l.sdist(in.nvar, in.cen.data(), in.data.data(), &d);
         },
         true},
        {"locadj type 1",
         [&] {
             l.locadj(in.n, 1, 2.0, in.target.data(), in.pos.data(), in.dx.data(), in.dy.data(), in.dz.data(), 0.01);
         },
         true},
        {"locadj type 2",
         [&] {
             l.locadj(in.n, 2, 2.0, in.target.data(), in.pos.data(), in.dx.data(), in.dy.data(), in.dz.data(), 0.01);
         },
         true},
        {"log1p", [&] { l.log1p(0.5); }, true},
        {"tovraneversion",
         [&] {
             int ver[2];
             l.tovraneversion(2, ver);
         },
         true},
    };
    for (const Call &c : calls) {
        const size_t used = stack_use(c.f);
        std::printf("%-16s %5zu bytes of stack\n", c.what, used);
        if (c.budgeted) {
            EXPECT_LE(used, stack_budget) << c.what;
        }
    }
}

// Every kernel set this CPU runs, through the internal entry points.
TEST(Stack, EveryKernelSetStaysWithinItsBudget)
{
    Inputs in;
    for (Isa isa : kernel_sets()) {
        size_t censearch = 0;
        // With missing entries, and complete (the shape the lower-bound filter takes).
        for (bool complete : {false, true}) {
            std::vector<double> data = in.data, cen = in.cen;
            if (complete) {
                for (double &v : data)
                    v = v == v ? v : 0.5;
                for (double &v : cen)
                    v = v == v ? v : -0.5;
            }
            const size_t used = stack_use([&] {
                std::vector<int> assign = in.assign, sign = in.sign;
                tovrane::censearch_with(isa, in.nrow, in.ncen, in.nvar, data.data(), cen.data(), in.active.data(),
                                        assign.data(), sign.data());
            });
            censearch = used > censearch ? used : censearch;
        }
        { // Converged, many rows a centre, a few entries missing: rows are pruned at their current centres.
            const int nrow = 600, ncen = 12, nvar = 40;
            std::mt19937_64 rng(77);
            std::normal_distribution<double> value;
            std::vector<double> data, cen;
            std::vector<int> active(ncen, 1), assign, sign(nrow, 0);
            for (int i = 0; i < ncen * nvar; i++)
                cen.push_back(3 * value(rng));
            for (int i = 0; i < nrow; i++) {
                assign.push_back(i % ncen);
                for (int v = 0; v < nvar; v++)
                    data.push_back(rng() % 50 ? cen[(size_t)(i % ncen) * nvar + v] + 0.05 * value(rng) : qnan);
            }
            const size_t used = stack_use([&] {
                tovrane::censearch_with(isa, nrow, ncen, nvar, data.data(), cen.data(), active.data(), assign.data(),
                                        sign.data());
            });
            censearch = used > censearch ? used : censearch;
        }
        // Rows short enough to go a row a lane, at the longest such rows of each width, some entries missing:
        // without centres, against centres with gaps; and with current centres against complete ones, where
        // the lower bound and the early stop run.
        for (int nvar : {32, 64})
        for (bool current : {false, true}) {
            const int nrow = 50, ncen = 9;
            std::mt19937_64 rng(78);
            std::normal_distribution<double> value;
            std::vector<double> data, cen;
            std::vector<int> active(ncen, 1), assign(nrow, -1), sign(nrow, 0);
            for (int i = 0; i < ncen * nvar; i++)
                cen.push_back(rng() % 20 || current ? value(rng) : qnan);
            for (int i = 0; i < nrow * nvar; i++)
                data.push_back(rng() % 20 ? value(rng) : qnan);
            for (int i = 0; current && i < nrow; i++)
                assign[i] = i % ncen;
            const size_t used = stack_use([&] {
                tovrane::censearch_with(isa, nrow, ncen, nvar, data.data(), cen.data(), active.data(), assign.data(),
                                        sign.data());
            });
            censearch = used > censearch ? used : censearch;
        }
        size_t locadj = 0;
        for (int type : {1, 2}) {
            const size_t used = stack_use([&] {
                tovrane::locadj_with(isa, in.n, type, 2.0, in.target.data(), in.pos.data(), in.dx.data(), in.dy.data(),
                                     in.dz.data(), 0.01);
            });
            locadj = used > locadj ? used : locadj;
        }
        std::printf("%-8s censearch %5zu, locadj %5zu bytes of stack\n", kernel_set_name(isa), censearch, locadj);
        EXPECT_LE(censearch, stack_budget) << kernel_set_name(isa);
        EXPECT_LE(locadj, stack_budget) << kernel_set_name(isa);
    }
}

namespace {

void *call_every_export(void *arg)
{
    const Inputs &in = *(const Inputs *)arg;
    void *handle = dlopen(library_path(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return (void *)1;
    const Library l{handle,
                    (tovraneversion_fn)resolve(handle, "tovraneversion"),
                    (sdist_fn)resolve(handle, "sdist"),
                    (censearch_fn)resolve(handle, "censearch"),
                    (log1p_fn)resolve(handle, "log1p"),
                    (locadj_fn)resolve(handle, "locadj")};
    std::vector<double> pos = in.pos, dx = in.dx, dy = in.dy, dz = in.dz;
    for (int pass = 0; pass < 2; pass++) { // the first through lazy binding
        std::vector<int> assign = in.assign, sign = in.sign;
        l.censearch(in.nrow, in.ncen, in.nvar, in.data.data(), in.cen.data(), in.active.data(), assign.data(),
                    sign.data());
        double d;
        l.sdist(in.nvar, in.cen.data(), in.data.data(), &d);
        l.locadj(in.n, 1, 2.0, in.target.data(), pos.data(), dx.data(), dy.data(), dz.data(), 0.01);
        l.locadj(in.n, 2, 2.0, in.target.data(), pos.data(), dx.data(), dy.data(), dz.data(), 0.01);
        l.log1p(0.25);
        int ver[2];
        l.tovraneversion(2, ver);
    }
    return nullptr;
}

} // namespace

// A crash here is a stack overflow.
TEST(Stack, ASmallestStackThreadCallsEveryExport)
{
    Inputs in;
    const size_t size = 16384 > (size_t)PTHREAD_STACK_MIN ? 16384 : (size_t)PTHREAD_STACK_MIN;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, call_every_export, &in), 0);
    void *result = &in;
    pthread_join(t, &result);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result, nullptr) << "cannot load " << library_path();
}
