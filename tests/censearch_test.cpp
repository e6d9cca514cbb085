// The nearest-centre pass.
#include "bits.h"
#include "library.h"
#include "reference.h"
#include "worked.h"

#include <random>
#include <thread>

using namespace tovrane_test;

namespace {

int run(const Pass &p, int first, int count, std::vector<int> &assign, std::vector<int> &sign)
{
    const size_t stride = (size_t)(p.nvar > 0 ? p.nvar : 0);
    return lib().censearch(count, p.ncen(), p.nvar, p.data.data() + first * stride, p.cen.data(),
                           p.active.data(), assign.data() + first, sign.data() + first);
}

} // namespace

TEST(Censearch, WorkedPasses)
{
    for (const Pass &p : worked_passes()) {
        std::vector<int> assign = p.assign, sign = p.sign;
        EXPECT_EQ(run(p, 0, p.nrow(), assign, sign), p.result) << p.why;
        EXPECT_EQ(assign, p.assign_after) << p.why;
        EXPECT_EQ(sign, p.sign_after) << p.why;
    }
}

// Rows are independent: every split into two consecutive ranges gives the
// same arrays, and the whole pass changed something exactly when a part did.
TEST(Censearch, SplittingRowsChangesNothing)
{
    for (const Pass &p : worked_passes()) {
        for (int cut = 0; cut <= p.nrow(); cut++) {
            std::vector<int> assign = p.assign, sign = p.sign;
            int r1 = run(p, 0, cut, assign, sign);
            int r2 = run(p, cut, p.nrow() - cut, assign, sign);
            EXPECT_EQ(r1 | r2, p.result) << p.why << " cut " << cut;
            EXPECT_EQ(assign, p.assign_after) << p.why << " cut " << cut;
            EXPECT_EQ(sign, p.sign_after) << p.why << " cut " << cut;
        }
    }
}

namespace {

struct Problem {
    int nrow, ncen, nvar;
    std::vector<double> data, cen;
    std::vector<int> active, assign, sign;
};

Problem random_problem(unsigned seed, int nrow, int ncen, int nvar, double missing)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> value;
    std::uniform_real_distribution<double> u(0, 1);
    Problem p{nrow, ncen, nvar, {}, {}, {}, {}, {}};
    for (int i = 0; i < nrow * nvar; i++)
        p.data.push_back(u(rng) < missing ? qnan : value(rng));
    for (int i = 0; i < ncen * nvar; i++)
        p.cen.push_back(u(rng) < missing ? qnan : value(rng));
    for (int j = 0; j < ncen; j++)
        p.active.push_back(u(rng) < 0.2 ? 0 : (int)(u(rng) * 5) - 2 + (u(rng) < 0.5 ? 0 : 10));
    for (int i = 0; i < nrow; i++) {
        p.assign.push_back((int)(u(rng) * (ncen + 1)) - 1);
        p.sign.push_back(100 + i);
    }
    return p;
}

int pass(Problem &p)
{
    return lib().censearch(p.nrow, p.ncen, p.nvar, p.data.data(), p.cen.data(), p.active.data(),
                           p.assign.data(), p.sign.data());
}

} // namespace

TEST(Censearch, EqualsTheReference)
{
    for (unsigned seed = 0; seed < 60; seed++) {
        Problem p = random_problem(seed, 1 + seed % 13, seed % 9, seed % 11, seed % 3 * 0.15);
        Problem want = p;
        int r = pass(p);
        int w = reference::censearch(want.nrow, want.ncen, want.nvar, want.data.data(),
                                     want.cen.data(), want.active.data(), want.assign.data(),
                                     want.sign.data());
        EXPECT_EQ(r, w) << seed;
        EXPECT_EQ(p.assign, want.assign) << seed;
        EXPECT_EQ(p.sign, want.sign) << seed;
    }
}

// With fixed centres the passes settle; one more pass returns 0 and
// changes neither array.
TEST(Censearch, ASettledPassChangesNothing)
{
    for (unsigned seed = 0; seed < 20; seed++) {
        Problem p = random_problem(seed, 40, 6, 5, 0.1);
        int passes = 0;
        while (pass(p) && passes < 10)
            passes++;
        ASSERT_LT(passes, 10) << seed;
        const std::vector<int> assign = p.assign, sign = p.sign;
        EXPECT_EQ(pass(p), 0) << seed;
        EXPECT_EQ(p.assign, assign) << seed;
        EXPECT_EQ(p.sign, sign) << seed;
    }
}

// Threads sharing data, centres and flags, each with its own assign and
// sign, get what calls made in turn get.
TEST(Censearch, ConcurrentPassesEqualPassesInTurn)
{
    const Problem shared = random_problem(5, 300, 12, 16, 0.05);
    std::vector<Problem> in_turn(8, shared), concurrent(8, shared);
    for (size_t t = 0; t < in_turn.size(); t++) {
        for (int i = 0; i < shared.nrow; i++)
            in_turn[t].assign[i] = concurrent[t].assign[i] = (int)((i + t) % 13) - 1;
        pass(in_turn[t]);
    }
    std::vector<std::thread> threads;
    for (Problem &p : concurrent)
        threads.emplace_back([&p, &shared] {
            for (int k = 0; k < 3; k++) {
                Problem mine = p;
                lib().censearch(mine.nrow, mine.ncen, mine.nvar, shared.data.data(),
                                shared.cen.data(), shared.active.data(), mine.assign.data(),
                                mine.sign.data());
                if (k == 2)
                    p = mine;
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (size_t t = 0; t < in_turn.size(); t++) {
        EXPECT_EQ(concurrent[t].assign, in_turn[t].assign) << t;
        EXPECT_EQ(concurrent[t].sign, in_turn[t].sign) << t;
    }
}
