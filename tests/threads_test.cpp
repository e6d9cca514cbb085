// Many threads calling every entry point at once, on shared read-only
// inputs and outputs of their own, get the results of calls made in turn.
#include "bits.h"
#include "library.h"

#include <random>
#include <thread>

using namespace tovrane_test;

namespace {

struct Shared {
    std::vector<double> x, y, data, cen, target, pos;
    std::vector<int> active;
};

struct Outputs {
    int ver[2] = {0, 0};
    std::vector<int> codes, assign, sign;
    std::vector<double> ds, pos, dx, dy, dz, logs;
    int changed = -1;
    // Double vectors go through same() because == finds a NaN unequal to itself, and some inputs
    // hold NaN.
    bool operator==(const Outputs &o) const
    {
        return ver[0] == o.ver[0] && ver[1] == o.ver[1] && codes == o.codes && assign == o.assign &&
               sign == o.sign && changed == o.changed && same(ds, o.ds) && same(pos, o.pos) && same(dx, o.dx) &&
               same(dy, o.dy) && same(dz, o.dz) && same(logs, o.logs);
    }
};

constexpr int nrow = 400, ncen = 9, nvar = 12, npoint = 24;

Shared shared_inputs()
{
    // The fixed seed repeats the draws. A NaN entry takes no draw, so changing a NaN pattern or
    // the fill order shifts all later values.
    std::mt19937_64 rng(21);
    std::normal_distribution<double> v;
    Shared s;
    // The longest read in work() is n = 57 from offset 2, which ends within these 64 elements.
    for (int i = 0; i < 64; i++) {
        s.x.push_back(i % 13 == 2 ? qnan : v(rng));
        s.y.push_back(v(rng));
    }
    for (int i = 0; i < nrow * nvar; i++)
        s.data.push_back(i % 17 == 5 ? qnan : v(rng));
    for (int i = 0; i < ncen * nvar; i++)
        s.cen.push_back(v(rng));
    // Centres 3 and 7 are inactive, the other seven active.
    for (int j = 0; j < ncen; j++)
        s.active.push_back(j % 4 != 3);
    for (int i = 0; i < npoint * npoint; i++)
        s.target.push_back(std::fabs(v(rng)) * 3);
    for (int i = 0; i < 3 * npoint; i++)
        s.pos.push_back(v(rng));
    return s;
}

// The work of one thread; `seed` varies its own inputs.
Outputs work(const Shared &s, int seed)
{
    const Library &l = lib();
    Outputs o;
    l.tovraneversion(2, o.ver);
    for (int n = 1; n <= 60; n += 7) { // x is read from offset seed % 3
        double d = 0;
        o.codes.push_back(l.sdist(n, s.x.data() + seed % 3, s.y.data(), &d));
        o.ds.push_back(d);
    }
    // Labels run from -1 to ncen - 1: with seed 0, row 0 gets -1 and row 9 gets 8.
    for (int i = 0; i < nrow; i++)
        o.assign.push_back((i + seed) % (ncen + 1) - 1);
    o.sign.assign(nrow, 0);
    // Each pass starts from the assign and sign the last one left; only the final return value is
    // kept.
    for (int pass = 0; pass < 3; pass++)
        o.changed = l.censearch(nrow, ncen, nvar, s.data.data(), s.cen.data(), s.active.data(),
                                o.assign.data(), o.sign.data());
    // locadj takes a writable position pointer, so each call of work() needs its own copy.
    o.pos = s.pos;
    o.dx.assign(npoint, 0);
    o.dy.assign(npoint, 0);
    o.dz.assign(npoint, 0);
    for (int it = 0; it < 4; it++)
        l.locadj(npoint, seed % 3, 1.0 + seed % 2, s.target.data(), o.pos.data(), o.dx.data(),
                 o.dy.data(), o.dz.data(), 0.05);
    for (int k = 0; k < 16; k++)
        o.logs.push_back(l.log1p(seed * 0.01 + k));
    return o;
}

} // namespace

TEST(Threads, ConcurrentCallsEqualCallsInTurn)
{
    const Shared s = shared_inputs();
    constexpr int nthreads = 12;
    // concurrent is sized up front, so each thread assigns to its own element and the vector never
    // reallocates.
    std::vector<Outputs> in_turn, concurrent(nthreads);
    for (int t = 0; t < nthreads; t++)
        in_turn.push_back(work(s, t));
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it.
    for (int t = 0; t < nthreads; t++)
        threads.emplace_back([&, t] { concurrent[t] = work(s, t); });
    // Joining must precede the comparison, which reads what the threads wrote.
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < nthreads; t++)
        EXPECT_TRUE(concurrent[t] == in_turn[t]) << "thread " << t;
}
