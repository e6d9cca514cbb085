// Every kernel set (portable, SSE2, and where the CPU has them AVX2 and
// AVX-512; the others are reported as skipped) equals the reference bit for
// bit, over sizes that hit every lane, block, chunk and super-block
// remainder and values that hit every special case. Calls the internal
// kernels through the test-only static library.
#include "bits.h"
#include "kernel_sets.h"
#include "censearch_problem.h"
#include "reference.h"

#include <climits>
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

// ---- censearch ----

// The reference pass; an assignment outside -1 .. ncen-1 on entry counts as a
// current centre sharing nothing with its row: a reset (sign 0, a change).
Outcome expected(const Problem &p)
{
    Outcome o{0, p.assign, p.sign};
    std::vector<bool> outside(p.nrow);
    for (int i = 0; i < p.nrow; i++)
        if (o.assign[i] != -1 && (o.assign[i] < -1 || o.assign[i] >= p.ncen)) {
            outside[i] = true;
            o.assign[i] = -1;
        }
    o.result = reference::censearch(p.nrow, p.ncen, p.nvar, p.data.data(), p.cen.data(), p.active.data(),
                                    o.assign.data(), o.sign.data());
    for (int i = 0; i < p.nrow; i++)
        if (outside[i]) {
            o.result = 1;
            if (o.assign[i] == -1)
                o.sign[i] = 0;
        }
    return o;
}

// Rows of +-prototype plus noise, centres near the prototypes (as means
// are), so that a row's own centre is far nearer than the others and the
// early stop has something to stop.
Problem clustered(std::mt19937_64 &rng, int nrow, int ncen, int nvar, double row_missing, double centre_missing)
{
    std::normal_distribution<double> noise;
    std::uniform_real_distribution<double> u(0, 1);
    Problem p{nrow, ncen, nvar, {}, {}, {}, {}, {}};
    std::vector<double> proto((size_t)ncen * nvar);
    for (double &v : proto)
        v = noise(rng) * 2;
    for (int i = 0; i < nrow; i++) {
        const int k = (int)(rng() % ncen);
        const double s = rng() % 2 ? 1 : -1;
        for (int v = 0; v < nvar; v++)
            p.data.push_back(u(rng) < row_missing ? qnan : s * proto[(size_t)k * nvar + v] + noise(rng));
        p.assign.push_back((int)(rng() % (ncen + 1)) - 1);
        p.sign.push_back(7);
    }
    for (size_t e = 0; e < proto.size(); e++)
        p.cen.push_back(u(rng) < centre_missing ? qnan : proto[e] + 0.3 * noise(rng));
    for (int j = 0; j < ncen; j++)
        p.active.push_back(rng() % 9 == 0 ? 0 : 1);
    return p;
}

// Sums and quotients that meet the early-stop bound exactly: integer rows,
// centres that are copies of a row with a few entries changed or missing,
// so that many candidates tie the best's sum, reach it at a check
// point, or tie its quotient with another comparable count.
Problem tied(std::mt19937_64 &rng, int nrow, int ncen, int nvar)
{
    Problem p{nrow, ncen, nvar, {}, {}, {}, {}, {}};
    for (int i = 0; i < nrow * nvar; i++)
        p.data.push_back((double)((int)(rng() % 5) - 2));
    for (int j = 0; j < ncen; j++) {
        const int from = (int)(rng() % nrow);
        const double s = rng() % 2 ? 1 : -1;
        for (int v = 0; v < nvar; v++) {
            double c = s * p.data[(size_t)from * nvar + v];
            const unsigned change = (unsigned)(rng() % 16);
            if (change == 0)
                c += (double)((int)(rng() % 3) - 1);
            else if (change == 1)
                c = qnan;
            p.cen.push_back(c);
        }
        p.active.push_back(1);
    }
    for (int i = 0; i < nrow; i++) {
        p.assign.push_back((int)(rng() % (ncen + 1)) - 1);
        p.sign.push_back(3);
    }
    return p;
}


class CensearchKernels : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override
    {
        if (!cpu_runs(GetParam()))
            GTEST_SKIP() << "this CPU does not run the " << kernel_set_name(GetParam()) << " set";
    }
    void expect_reference(const Problem &p, const std::string &what)
    {
        const Outcome want = expected(p), got = kernel_pass(GetParam(), p);
        ASSERT_EQ(got.result, want.result) << what;
        ASSERT_EQ(got.assign, want.assign) << what;
        ASSERT_EQ(got.sign, want.sign) << what;
    }
};

TEST_P(CensearchKernels, RandomPassesEqualTheReference)
{
    for (unsigned seed = 0; seed < 900; seed++) {
        Values value(seed, seed % 4 == 0 ? 0.0 : seed % 4 == 1 ? 0.02 : 0.15);
        std::mt19937_64 &rng = value.rng;
        const bool large = seed % 10 == 9; // several super-blocks, blocks and chunks
        const int nrow = large ? 30 + (int)(rng() % 50) : 1 + (int)(rng() % 11);
        const int ncen = large ? 9 + (int)(rng() % 30) : 1 + (int)(rng() % 13);
        const int nvar = seed % 50 == 0 ? 40 + (int)(rng() % 30)
                         : large        ? 100 + (int)(rng() % 200)
                                        : 1 + (int)(rng() % 19);
        Problem p{nrow, ncen, nvar, std::vector<double>((size_t)nrow * nvar), std::vector<double>((size_t)ncen * nvar),
                  {}, {}, {}};
        for (double &v : p.data)
            v = value();
        for (double &v : p.cen)
            v = value();
        if (seed % 7 == 0 && nrow > 1) // a row equal to a centre, a row its negation
            for (int v = 0; v < nvar; v++) {
                p.data[v] = p.cen[v];
                p.data[nvar + v] = -p.cen[((size_t)(ncen - 1)) * nvar + v];
            }
        for (int j = 0; j < ncen; j++)
            p.active.push_back(rng() % 5 == 0 ? 0 : (int)(rng() % 4) - 1);
        for (int i = 0; i < nrow; i++) {
            p.assign.push_back((int)(rng() % (ncen + 1)) - 1);
            p.sign.push_back(40 + (int)(rng() % 3));
        }
        expect_reference(p, "seed " + std::to_string(seed));
    }
}

// Rows already at their nearest centre: the pass changes nothing, and the
// early stop leaves nearly every candidate; also from anywhere, with
// missing entries in rows, in centres, and in both.
TEST_P(CensearchKernels, ClusteredAndConvergedPassesEqualTheReference)
{
    for (unsigned seed = 0; seed < 120; seed++) {
        std::mt19937_64 rng(5000 + seed);
        const int nrow = 1 + (int)(rng() % 90), ncen = 1 + (int)(rng() % 40);
        const int nvar = seed % 3 == 0 ? 1 + (int)(rng() % 40) : 16 * (1 + (int)(rng() % 20)) + (int)(rng() % 3) - 1;
        const double missing[] = {0.0, 0.05, 0.3};
        Problem p = clustered(rng, nrow, ncen, nvar, missing[seed % 3], missing[seed / 3 % 3]);
        const std::string what = "seed " + std::to_string(seed);
        expect_reference(p, what + " from anywhere");
        const Outcome first = expected(p);
        p.assign = first.assign;
        p.sign = first.sign;
        expect_reference(p, what + " converged");
        EXPECT_EQ(kernel_pass(GetParam(), p).result, 0) << what;
    }
}

// Rows at and past the boundaries of the pass's state: around one chunk
// (128 entries), around the presence words kept for a row (1,024 entries)
// and past them, and more centres than one 64-bit word of flags; clustered
// (the early stop leaves most candidates), tied and from anywhere.
TEST_P(CensearchKernels, LongRowsAndManyCentresEqualTheReference)
{
    const struct {
        int nrow, ncen, nvar;
        double row_missing, centre_missing;
        const char *why;
    } shapes[] = {
        {9, 5, 127, 0.0, 0.0, "one short of a chunk"},
        {9, 5, 129, 0.05, 0.0, "one past a chunk"},
        {7, 70, 131, 0.0, 0.05, "past a chunk, more than 64 centres"},
        {5, 66, 64, 0.02, 0.02, "65 and 66 centres"},
        {4, 9, 1023, 0.0, 0.0, "one short of the kept presence words"},
        {4, 9, 1025, 0.05, 0.0, "one past the kept presence words"},
        {3, 67, 1100, 0.02, 0.02, "past them, more than 64 centres"},
        {2, 3, 2200, 0.3, 0.3, "two kept spans, many missing"},
    };
    for (const auto &s : shapes)
        for (unsigned seed = 0; seed < 4; seed++) {
            std::mt19937_64 rng(21000 + seed);
            const std::string what = std::string(s.why) + ", seed " + std::to_string(seed);
            Problem p = clustered(rng, s.nrow, s.ncen, s.nvar, s.row_missing, s.centre_missing);
            expect_reference(p, what + " from anywhere");
            const Outcome first = expected(p);
            p.assign = first.assign;
            p.sign = first.sign;
            expect_reference(p, what + " converged");
            expect_reference(tied(rng, s.nrow, s.ncen, s.nvar), what + " tied");
        }
}

// The bound at its edges: candidates whose sum equals the best's (a tie:
// the best stays), reaches it exactly at a check point, or whose quotient
// equals the best's with another comparable count.
TEST_P(CensearchKernels, EarlyStopAtTheEdgesOfItsBound)
{
    for (unsigned seed = 0; seed < 300; seed++) {
        std::mt19937_64 rng(9000 + seed);
        const int nvar = 16 * (1 + (int)(rng() % 10)) + (int)(rng() % 3) - 1;
        Problem p = tied(rng, 1 + (int)(rng() % 40), 1 + (int)(rng() % 20), nvar);
        expect_reference(p, "seed " + std::to_string(seed));
        const Outcome first = expected(p);
        p.assign = first.assign;
        expect_reference(p, "seed " + std::to_string(seed) + " converged");
        expect_reference(near_tie_problem(rng, 12, 18), "near ties, seed " + std::to_string(seed));
    }
}

// A candidate whose quotient is below the best's while its root equals the
// best distance does not win: the earlier centre stays.
TEST_P(CensearchKernels, AnEqualRootDoesNotWin)
{
    const double tiny = std::ldexp(1.0, -26);
    Problem p{1, 2, 2, {1, tiny}, {0, 0, 0, tiny}, {1, 1}, {-1}, {5}};
    const Outcome got = kernel_pass(GetParam(), p);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.assign, std::vector<int>{0});
    EXPECT_EQ(got.sign, std::vector<int>{1});
    expect_reference(p, "equal root");
}

// A current centre with missing entries has a smaller comparable count than
// a complete candidate: the candidate's sum passes the current centre's
// after 16 of its entries, yet its quotient is the smaller, and it wins.
// The current centre is inactive, so that the complete ones are scanned
// by themselves.
TEST_P(CensearchKernels, ASumAboveTheBestsWinsWithMoreComparableEntries)
{
    for (int nvar : {40, 48, 64, 100}) {
        Problem p{1, 2, nvar, std::vector<double>((size_t)nvar, 1.0), std::vector<double>(2 * (size_t)nvar, qnan),
                  {0, 1}, {0}, {5}};
        for (int v = 0; v < nvar; v++) {
            if (v < 8)
                p.cen[v] = 1.5; // current: m = 8, sum 2, quotient 0.25
            p.cen[nvar + v] = 1.4; // candidate: m = nvar, sum 2.56 after 16 entries, quotient 0.16
        }
        const Outcome got = kernel_pass(GetParam(), p);
        EXPECT_EQ(got.assign, std::vector<int>{1}) << nvar;
        expect_reference(p, "nvar " + std::to_string(nvar));
    }
}

// Assignments outside -1 .. ncen-1 on entry: each row is reset and scanned
// like any reset row.
TEST_P(CensearchKernels, AssignmentsOutsideTheCentresReset)
{
    const int outside[] = {-2, -100, INT_MIN, INT_MAX};
    for (unsigned seed = 0; seed < 60; seed++) {
        std::mt19937_64 rng(700 + seed);
        Problem p = clustered(rng, 1 + (int)(rng() % 40), 1 + (int)(rng() % 20), 1 + (int)(rng() % 70), 0.1, 0.1);
        for (int i = 0; i < p.nrow; i++)
            if (rng() % 2)
                p.assign[i] = rng() % 3 ? outside[rng() % 4] : p.ncen + (int)(rng() % 3);
        expect_reference(p, "seed " + std::to_string(seed));
    }
}

// With ncen <= 0 every assignment but -1 lies outside the centres: the row
// is reset and no centre is read (cen is null here), for any negative count.
TEST_P(CensearchKernels, NoCentresResetsEveryAssignedRowUnread)
{
    for (int ncen : {0, -1, -5, INT_MIN})
        for (int nvar : {0, 3}) {
            const double data[6] = {1, 2, 3, -1, qnan, 0};
            const int active[1] = {1};
            std::vector<int> assign = {0, -1, 3, -5, -2, INT_MIN}, sign = {9, 9, 9, 9, 9, 9};
            const int got = tovrane::censearch_with(GetParam(), 2, ncen, nvar, data, nullptr, active,
                                                    assign.data(), sign.data());
            EXPECT_EQ(got, 1) << ncen << " " << nvar;
            EXPECT_EQ(assign, (std::vector<int>{-1, -1, 3, -5, -2, INT_MIN})) << ncen;
            EXPECT_EQ(sign, (std::vector<int>{0, 9, 9, 9, 9, 9})) << ncen;
            assign = {-1, 7};
            sign = {4, 4};
            EXPECT_EQ(tovrane::censearch_with(GetParam(), 2, ncen, nvar, data, nullptr, active, assign.data(),
                                              sign.data()),
                      1);
            EXPECT_EQ(assign, (std::vector<int>{-1, -1}));
            EXPECT_EQ(sign, (std::vector<int>{4, 0}));
        }
}

std::string set_name(const ::testing::TestParamInfo<Isa> &info) { return kernel_set_name(info.param); }

INSTANTIATE_TEST_SUITE_P(EverySet, CensearchKernels, ::testing::ValuesIn(built_kernel_sets()), set_name);

// The shipped library picks the best set this CPU has; every set gives the
// same bits, so the choice is invisible but for speed.
TEST(Kernels, BestSetIsRunnable)
{
    const Isa best = tovrane::best_isa();
    EXPECT_TRUE(cpu_runs(best)) << kernel_set_name(best);
    for (Isa isa : built_kernel_sets())
        if (!cpu_runs(isa))
            std::printf("note: this CPU does not run the %s set; its tests are skipped\n", kernel_set_name(isa));
}
