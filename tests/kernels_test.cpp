// Every kernel set (portable, SSE2 and, where the CPU has it, AVX2) equals
// the straightforward form bit for bit, over sizes that hit every lane and
// block remainder and values that hit every special case. Calls the
// internal kernels through the test-only static library.
#include "bits.h"
#include "kernel_sets.h"
#include "reference.h"

#include <random>

using namespace tovrane_test;
using tovrane::Isa;

namespace {

// Mostly ordinary values, with every special value mixed in at a rate.
struct Values {
    std::mt19937_64 rng;
    double special_rate;
    explicit Values(unsigned seed, double rate) : rng(seed), special_rate(rate) {}
    double operator()()
    {
        std::uniform_real_distribution<double> u(0, 1);
        if (u(rng) >= special_rate)
            return u(rng) < 0.1 ? std::round(u(rng) * 6 - 3) : u(rng) * 8 - 4; // small integers make ties
        static const double specials[] = {qnan, -qnan, from_bits(0x7ff4000000000001ull), inf, -inf,
                                          0.0, -0.0, 5e-324, -2.2e-308, 1e200, -3e200, 1e-170, 7.0};
        return specials[(size_t)(u(rng) * 13) % 13];
    }
};

} // namespace

TEST(Kernels, CensearchEqualsTheStraightforwardForm)
{
    for (Isa isa : kernel_sets()) {
        int cases = 0;
        for (unsigned seed = 0; seed < 900; seed++) {
            Values value(seed, seed % 4 == 0 ? 0.0 : seed % 4 == 1 ? 0.02 : 0.15);
            std::mt19937_64 &rng = value.rng;
            const int nrow = 1 + (int)(rng() % 11), ncen = 1 + (int)(rng() % 13);
            const int nvar = seed % 50 == 0 ? 40 + (int)(rng() % 30) : 1 + (int)(rng() % 19);
            std::vector<double> data((size_t)nrow * nvar), cen((size_t)ncen * nvar);
            for (double &v : data)
                v = value();
            for (double &v : cen)
                v = value();
            if (seed % 7 == 0 && nrow > 1) // a row equal to a centre, a row its negation
                for (int v = 0; v < nvar; v++) {
                    data[v] = cen[v];
                    data[nvar + v] = -cen[((size_t)(ncen - 1)) * nvar + v];
                }
            std::vector<int> active(ncen), assign(nrow), sign(nrow);
            for (int &a : active)
                a = rng() % 5 == 0 ? 0 : (int)(rng() % 4) - 1;
            for (int &a : assign)
                a = (int)(rng() % (ncen + 1)) - 1;
            for (int &s : sign)
                s = 40 + (int)(rng() % 3);
            std::vector<int> want_assign = assign, want_sign = sign;
            const int want = reference::censearch(nrow, ncen, nvar, data.data(), cen.data(), active.data(),
                                                  want_assign.data(), want_sign.data());
            const int got = tovrane::censearch_with(isa, nrow, ncen, nvar, data.data(), cen.data(),
                                                    active.data(), assign.data(), sign.data());
            ASSERT_EQ(got, want) << kernel_set_name(isa) << " seed " << seed;
            ASSERT_EQ(assign, want_assign) << kernel_set_name(isa) << " seed " << seed;
            ASSERT_EQ(sign, want_sign) << kernel_set_name(isa) << " seed " << seed;
            cases++;
        }
        EXPECT_EQ(cases, 900);
    }
}

// The shipped library picks the best set this CPU has; every set gives the
// same bits, so the choice is invisible but for speed.
TEST(Kernels, BestSetIsRunnable)
{
    if (kernel_sets().back() != Isa::avx2)
        std::printf("note: this CPU has no AVX2; its kernels are not run\n");
    const Isa best = tovrane::best_isa();
    bool listed = false;
    for (Isa isa : kernel_sets())
        listed |= isa == best;
    EXPECT_TRUE(listed) << kernel_set_name(best);
}
