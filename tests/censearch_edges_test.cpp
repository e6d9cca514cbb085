// The blocked censearch pass where exactness is hardest: every kernel set
// equals the reference bit for bit on near-ties of every kind (duplicate,
// negated and one-ulp-nudged centres, rows at midpoints, integer data,
// distances that cancel on a large offset), with missing entries in rows,
// centres and both, past the first 1,024 entries, and with infinities,
// huge and subnormal values; under every rounding mode, with and without
// FTZ/DAZ. Rows start mostly without a centre, some with one.
#include "bits.h"
#include "censearch_problem.h"
#include "kernel_sets.h"

#include <cfenv>
#include <climits>
#include <functional>
#include <random>

#if TOVRANE_X86
#  include <xmmintrin.h>
#endif

using namespace tovrane_test;
using tovrane::Isa;

namespace {

// Rows mostly without a centre (no running best yet), some with one.
void starts(std::mt19937_64 &rng, Problem &p)
{
    for (int i = 0; i < p.nrow; i++) {
        p.assign.push_back(rng() % 4 ? -1 : (int)(rng() % p.ncen));
        p.sign.push_back(6);
    }
    for (int j = 0; j < p.ncen; j++)
        p.active.push_back(rng() % 10 ? 1 : 0);
}

// Centres within rounding of one another and of the rows, on a large common
// offset, so that distances are tiny beside the values: duplicates, negations, one-ulp nudges, rows at the midpoint of two
// centres, and integer data whose distances tie exactly.
Problem near_ties(std::mt19937_64 &rng, int nvar, int nrow, int ncen, bool integers)
{
    std::uniform_real_distribution<double> u(-1, 1);
    Problem p{nrow, ncen, nvar, {}, {}, {}, {}, {}};
    std::vector<double> base(nvar);
    const double offset = integers ? 0 : std::ldexp(1.0, (int)(rng() % 30));
    const double spread = integers ? 1 : std::ldexp(1.0, -(int)(rng() % 40));
    for (double &b : base)
        b = integers ? (double)((int)(rng() % 2001) - 1000) : offset * (1 + u(rng));
    auto near_base = [&](double scale) {
        std::vector<double> v(base);
        for (double &e : v)
            e += integers ? (double)((int)(rng() % 3) - 1) : scale * spread * u(rng);
        return v;
    };
    std::vector<std::vector<double>> centres;
    for (int j = 0; j < ncen; j++) {
        std::vector<double> c;
        switch (j == 0 ? 0 : rng() % 5) {
        case 0: c = near_base(1); break;
        case 1: c = centres[rng() % centres.size()]; break; // a duplicate
        case 2: // a negation
            c = centres[rng() % centres.size()];
            for (double &e : c)
                e = -e;
            break;
        case 3: // one entry or all nudged by an ulp
            c = centres[rng() % centres.size()];
            if (rng() % 2)
                c[rng() % nvar] = std::nextafter(c[rng() % nvar], rng() % 2 ? inf : -inf);
            else
                for (double &e : c)
                    e = std::nextafter(e, rng() % 2 ? inf : -inf);
            break;
        default: c = near_base(0.5); break;
        }
        centres.push_back(c);
    }
    for (int i = 0; i < nrow; i++) {
        std::vector<double> r;
        const unsigned kind = (unsigned)(rng() % 4);
        if (kind == 0) { // at the midpoint of two centres, up to rounding
            const auto &a = centres[rng() % ncen], &b = centres[rng() % ncen];
            for (int v = 0; v < nvar; v++)
                r.push_back(integers ? std::floor((a[v] + b[v]) / 2) : a[v] / 2 + b[v] / 2);
        } else if (kind == 1) { // a centre itself, or its negation
            r = centres[rng() % ncen];
            if (rng() % 2)
                for (double &e : r)
                    e = -e;
        } else {
            r = near_base(1);
        }
        p.data.insert(p.data.end(), r.begin(), r.end());
    }
    for (const auto &c : centres)
        p.cen.insert(p.cen.end(), c.begin(), c.end());
    starts(rng, p);
    return p;
}

// Missing entries: in rows (rate), in centres (rate), both; and from
// entry `from` on only, so that centre entries beyond the first 1,024 are
// the missing ones.
void make_missing(std::mt19937_64 &rng, Problem &p, double row_rate, double centre_rate, int from)
{
    std::uniform_real_distribution<double> u(0, 1);
    for (size_t e = 0; e < p.data.size(); e++)
        if ((int)(e % p.nvar) >= from && u(rng) < row_rate)
            p.data[e] = rng() % 2 ? qnan : -qnan;
    for (size_t e = 0; e < p.cen.size(); e++)
        if ((int)(e % p.nvar) >= from && u(rng) < centre_rate)
            p.cen[e] = qnan;
}

struct Case {
    std::string what;
    Problem problem;
};

// The adversarial cases, each with the reason it exists.
std::vector<Case> near_tie_cases()
{
    std::vector<Case> cases;
    for (unsigned seed = 0; seed < 160; seed++) {
        std::mt19937_64 rng(31000 + seed);
        const int nvar = 1 + (int)(rng() % (seed % 4 == 0 ? 150 : 40)), nrow = 1 + (int)(rng() % 45);
        const int ncen = 2 + (int)(rng() % 30);
        const std::string s = " seed " + std::to_string(seed);
        cases.push_back({"cancelling offset" + s, near_ties(rng, nvar, nrow, ncen, false)});
        cases.push_back({"integers" + s, near_ties(rng, nvar, nrow, ncen, true)});
        const double rates[][2] = {{0.1, 0}, {0, 0.1}, {0.1, 0.1}, {0.5, 0.3}};
        Problem p = near_ties(rng, nvar, nrow, ncen, seed % 2 == 0);
        make_missing(rng, p, rates[seed % 4][0], rates[seed % 4][1], 0);
        cases.push_back({"missing in rows " + std::to_string(rates[seed % 4][0]) + ", centres " +
                             std::to_string(rates[seed % 4][1]) + s,
                         p});
    }
    // Longer than the 1,024 entries whose row presence is kept: missing
    // centre entries only beyond entry 1023, missing row entries anywhere.
    for (unsigned seed = 0; seed < 8; seed++) {
        std::mt19937_64 rng(32000 + seed);
        Problem p = near_ties(rng, 1030 + (int)(rng() % 200), 1 + (int)(rng() % 20), 2 + (int)(rng() % 12),
                                   seed % 2 == 0);
        make_missing(rng, p, 0, 0.05, 1024);
        make_missing(rng, p, seed % 4 < 2 ? 0.03 : 0, 0, 0);
        cases.push_back({"beyond entry 1023, seed " + std::to_string(seed), p});
        // Complete centres and, in every other row, entries missing beyond
        // entry 1023: rows the lower bound judges (checked past entry
        // 1024) beside rows it leaves to the exact pass, in one super-block.
        Problem q = near_ties(rng, 1030 + (int)(rng() % 200), 2 + (int)(rng() % 20), 2 + (int)(rng() % 12),
                              seed % 2 == 1);
        for (int i = 1; i < q.nrow; i += 2)
            for (int v = 1024; v < q.nvar; v++)
                if (rng() % 20 == 0)
                    q.data[(size_t)i * q.nvar + v] = qnan;
        cases.push_back({"complete rows and rows missing beyond entry 1023, seed " + std::to_string(seed), q});
    }
    // Many rows of a few hundred entries near-tied to every centre: no
    // lane closes early, so the pass moves the bound's first check past
    // 64 entries (its first stretch then spans several words of missing
    // bits).
    for (unsigned seed = 0; seed < 6; seed++) {
        std::mt19937_64 rng(32500 + seed);
        Problem p = near_ties(rng, 200 + (int)(rng() % 500), 100 + (int)(rng() % 100), 9 + (int)(rng() % 16),
                              seed % 2 == 0);
        if (seed % 3 != 0)
            make_missing(rng, p, 0.05, 0, 0);
        cases.push_back({"many long rows, seed " + std::to_string(seed), p});
    }
    return cases;
}

// Infinities, huge values (about 2^480, 2^600, 1e300) and subnormals, in
// rows and centres, and passes whose distances are all subnormal.
std::vector<Case> special_cases()
{
    const double specials[] = {inf, -inf, 0x1p480, -0x1p480, 0x1.0000000000001p480, 0x1p600, 1e300,
                               5e-324, -2.2e-308, 0x1p-1000, 0.0, -0.0};
    std::vector<Case> cases;
    // Infinities, huge and subnormal values in rows, centres or both
    // (seed % 3), rows of min_nvar up to min_nvar + spread - 1 entries, up
    // to max_rows rows.
    auto add = [&](const char *label, unsigned base, unsigned count, int min_nvar, int spread, int max_rows) {
        for (unsigned seed = 0; seed < count; seed++) {
            std::mt19937_64 rng(base + seed);
            Problem p = near_ties(rng, min_nvar + (int)(rng() % spread), 1 + (int)(rng() % max_rows),
                                  2 + (int)(rng() % 20), seed % 3 == 0);
            const int where = (int)(seed % 3); // rows, centres, both
            for (int n = 0; n < 1 + (int)(rng() % 4); n++) {
                const double v = specials[rng() % 12];
                if (where != 1)
                    p.data[rng() % p.data.size()] = v;
                if (where != 0)
                    p.cen[rng() % p.cen.size()] = v;
            }
            if (seed % 5 == 0) // all tiny: distances in the subnormal range
                for (auto *a : {&p.data, &p.cen})
                    for (double &e : *a)
                        e = std::ldexp(e, -1060);
            cases.push_back({label + std::to_string(seed), p});
        }
    };
    add("specials seed ", 33000, 120, 1, 30, 40);
    // Rows long enough for the lower bound to judge them (96 entries or
    // more), with complete centres: it must leave alone rows and lanes
    // holding infinities or values whose squares overflow, and keep its
    // margin over subnormal distances.
    add("specials on long rows, seed ", 33500, 60, 96, 100, 30);
    // Rows of 33 to 64 entries, which go a row a lane with the same bound.
    add("specials on short bounded rows, seed ", 33700, 60, 33, 32, 40);
    return cases;
}

// Converged passes long enough for the pass to prune rows at their
// current centre, with rows built to defeat the pruning's margins: centres
// in pairs, close on most entries and far apart on a few ("gaps"); most
// rows near a centre (the pass prunes them), the others at the midpoint
// of a pair, nudged by a few ulps towards the partner, assigned to the
// other one, and missing most of the gap entries, so that only the
// missing-entry correction and the margin keep them from being pruned.
// Some centres are inactive, some duplicated (nothing may be pruned
// against a twin), some rows miss entries at random; everything may be
// scaled to where the margin's absolute terms or overflow decide.
Problem converged_near_midpoints(std::mt19937_64 &rng, int nvar, int ncen, double missing, double scale)
{
    std::normal_distribution<double> noise;
    std::uniform_real_distribution<double> u(0, 1);
    const int plain_head = 48; // more than two super-blocks in every set, all kept at their centres
    const int nrow = plain_head + 16 * (ncen < 64 ? ncen : 64) + 20 + (int)(rng() % 60);
    Problem p{nrow, ncen, nvar, {}, {}, {}, {}, {}};
    std::vector<bool> gap(nvar);
    for (int v = 0; v < nvar; v++)
        gap[v] = u(rng) < 0.15;
    for (int j = 0; j < ncen; j++)
        for (int v = 0; v < nvar; v++) {
            double c = 3 * noise(rng);
            if (j % 2 == 1) // the partner of centre j - 1
                c = p.cen[(size_t)(j - 1) * nvar + v] + (gap[v] ? 5 : 0.1) * noise(rng);
            p.cen.push_back(c);
        }
    if (ncen > 4 && rng() % 3 == 0) // a twin: no row of either may be pruned against it
        for (int v = 0; v < nvar; v++)
            p.cen[(size_t)(ncen - 1) * nvar + v] = p.cen[(size_t)(ncen - 3) * nvar + v];
    for (int j = 0; j < ncen; j++)
        p.active.push_back(rng() % 8 ? 1 : 0);
    for (int i = 0; i < nrow; i++) {
        const int k = (int)(rng() % ncen), partner = (k ^ 1) < ncen ? k ^ 1 : k;
        const double s = rng() % 2 ? 1 : -1, t = (double)(rng() % 8) * 0x1p-53;
        const bool midpoint = i >= plain_head && rng() % 3 == 0;
        for (int v = 0; v < nvar; v++) {
            const double a = p.cen[(size_t)k * nvar + v], b = p.cen[(size_t)partner * nvar + v];
            double x = midpoint ? a / 2 + b / 2 + t * (b - a) : a + 0.05 * noise(rng);
            if ((midpoint && gap[v] && u(rng) < 0.9) || (i >= plain_head && u(rng) < missing))
                x = qnan;
            p.data.push_back(s * x);
        }
        p.assign.push_back(k);
        p.sign.push_back(5);
    }
    for (auto *a : {&p.data, &p.cen})
        for (double &e : *a)
            e *= scale;
    return p;
}

std::vector<Case> converged_cases()
{
    const double scales[] = {1, 0x1p-440, 0x1p-1060, 0x1p490};
    std::vector<Case> cases;
    for (unsigned seed = 0; seed < 48; seed++) {
        std::mt19937_64 rng(35000 + seed);
        const int nvar = seed % 8 == 7 ? 65 + (int)(rng() % 100) : 1 + (int)(rng() % 64);
        const int ncen = seed % 16 == 15 ? 66 + (int)(rng() % 8) : 2 + (int)(rng() % 24);
        const double missing = seed % 3 == 0 ? 0.0 : seed % 3 == 1 ? 0.05 : 0.3;
        const double scale = scales[seed / 3 % 4];
        Problem p = converged_near_midpoints(rng, nvar, ncen, missing, scale);
        if (seed % 12 == 11) { // an infinity in a row or in a centre
            std::vector<double> &where = seed % 24 == 11 ? p.data : p.cen;
            where[rng() % where.size()] = inf;
        }
        cases.push_back({"converged near midpoints, seed " + std::to_string(seed), p});
    }
    return cases;
}

// Converged rows of 33 to 64 entries against a few complete centres, one
// group of the short rows' bound, which may keep a row at its centre
// without summing it. Centres of norms four times apart, so that a row
// near its centre, assigned to it, is far from the others; in some cases a
// near-twin of a centre (a duplicate, a negation, or a few ulps off), which
// only the margin of the bound's enclosure of the row's own sums keeps
// open; rows nearly orthogonal to centre 0 (its entries in pairs of one
// magnitude), whose orientation only the exact sums settle; and one row
// in some cases that the bound must leave to the exact sums: an inactive
// current centre or none, no present entry, an infinity or a
// value whose square is past 2^1000.
Problem kept_at_centres(std::mt19937_64 &rng, int nvar, int ncen, bool twin, double scale)
{
    std::normal_distribution<double> noise;
    const int nrow = 8 * (3 + (int)(rng() % 6)) + (int)(rng() % 8);
    Problem p{nrow, ncen, nvar, {}, {}, {}, {}, {}};
    const int twin_of = twin ? (int)(rng() % (ncen - 1)) : -1;
    const unsigned twin_kind = (unsigned)(rng() % 3);
    for (int j = 0; j < ncen; j++)
        for (int v = 0; v < nvar; v++) {
            const double norm = std::ldexp(1.0, 2 * j);
            double c = 3 * norm * noise(rng);
            if (j == 0 && v % 2)
                c = rng() % 2 ? p.cen[(size_t)v - 1] : -p.cen[(size_t)v - 1];
            if (twin && j == twin_of + 1) {
                const double t = p.cen[(size_t)twin_of * nvar + v];
                c = twin_kind == 0 ? t : twin_kind == 1 ? -t : t + t * (double)((int)(rng() % 9) - 4) * 0x1p-52;
            }
            p.cen.push_back(c);
        }
    p.active.assign((size_t)ncen, 1);
    for (int i = 0; i < nrow; i++) {
        const int k = (int)(rng() % ncen);
        const double s = rng() % 2 ? 1 : -1, norm = std::ldexp(1.0, 2 * k);
        const bool orthogonal = k == 0 && rng() % 3 == 0;
        for (int v = 0; v < nvar; v++) {
            const double c = p.cen[(size_t)k * nvar + v];
            double x = s * c + 0x1p-30 * norm * noise(rng);
            if (orthogonal) // the sum of x c cancels to a few of its ulps
                x = v == nvar - 1 && nvar % 2 ? 0.0 : (v % 2 ? c : -c) * (1 + (double)((int)(rng() % 5) - 2) * 0x1p-50);
            p.data.push_back(rng() % 25 ? x : qnan);
        }
        p.assign.push_back(k);
        p.sign.push_back(5);
    }
    if (rng() % 2) { // one row the bound must leave to the exact sums
        const int i = (int)(rng() % nrow);
        double *row = &p.data[(size_t)i * nvar];
        switch (rng() % 6) {
        case 0: p.active[(size_t)p.assign[i]] = 0; break;
        case 1: p.assign[i] = -1; break;
        case 2: std::fill(row, row + nvar, qnan); break;
        case 3: row[rng() % nvar] = rng() % 2 ? inf : -inf; break;
        default: row[rng() % nvar] = 0x1p600 / scale; break;
        }
    }
    for (auto *a : {&p.data, &p.cen})
        for (double &e : *a)
            e *= scale;
    return p;
}

std::vector<Case> kept_at_centre_cases()
{
    const double scales[] = {1, 0x1p-1060, 0x1p470, 0x1p-500};
    std::vector<Case> cases;
    for (unsigned seed = 0; seed < 64; seed++) {
        std::mt19937_64 rng(37000 + seed);
        const int nvar = seed % 4 == 0 ? 64 : 33 + (int)(rng() % 32), ncen = 2 + (int)(rng() % (seed % 2 ? 3 : 7));
        cases.push_back({"kept at centres, seed " + std::to_string(seed),
                         kept_at_centres(rng, nvar, ncen, seed % 4 >= 2, scales[seed / 4 % 4])});
    }
    return cases;
}

// Rows long enough for the bound, each assigned to one of a pair of twin
// centres (a duplicate, a negation, or one an ulp or a few off) and lying
// near both: the twin, its seed, is measured first, and the row's own
// centre is then left unmeasured only where its bound is strictly above
// the seed's distance. Only the margin keeps a tie, which the own centre
// wins, from being left out. Some rows miss entries, some centres are
// scaled to where the margin's absolute terms decide.
Problem tied_with_seeds(std::mt19937_64 &rng, int nvar, double scale)
{
    std::normal_distribution<double> noise;
    const int pairs = 2 + (int)(rng() % 4), ncen = 2 * pairs, nrow = 40 + (int)(rng() % 60);
    Problem p{nrow, ncen, nvar, {}, {}, {}, {}, {}};
    for (int j = 0; j < pairs; j++) {
        std::vector<double> a(nvar), b(nvar);
        const unsigned kind = (unsigned)(rng() % 3);
        for (int v = 0; v < nvar; v++) {
            a[v] = 3 * noise(rng);
            b[v] = kind == 0 ? a[v] : kind == 1 ? -a[v] : a[v] + a[v] * (double)((int)(rng() % 5) - 2) * 0x1p-52;
        }
        p.cen.insert(p.cen.end(), a.begin(), a.end());
        p.cen.insert(p.cen.end(), b.begin(), b.end());
    }
    p.active.assign((size_t)ncen, 1);
    for (int i = 0; i < nrow; i++) {
        const int k = (int)(rng() % ncen);
        const double spread = rng() % 2 ? 0x1p-40 : 0.1;
        for (int v = 0; v < nvar; v++) {
            const double x = p.cen[(size_t)k * nvar + v] + spread * noise(rng);
            p.data.push_back(rng() % 30 || i % 3 ? x : qnan);
        }
        p.assign.push_back(k ^ 1); // the twin
        p.sign.push_back(5);
    }
    for (auto *a : {&p.data, &p.cen})
        for (double &e : *a)
            e *= scale;
    return p;
}

struct Environment {
    const char *name;
    int rounding;
    bool ftz_daz;
};

const Environment environments[] = {
    {"to nearest", FE_TONEAREST, false}, {"upward", FE_UPWARD, false},
    {"downward", FE_DOWNWARD, false},    {"toward zero", FE_TOWARDZERO, false},
    {"to nearest, FTZ/DAZ", FE_TONEAREST, true}, {"upward, FTZ/DAZ", FE_UPWARD, true},
    {"downward, FTZ/DAZ", FE_DOWNWARD, true},    {"toward zero, FTZ/DAZ", FE_TOWARDZERO, true},
};

// Runs f under the environment, restoring the default after.
void under(const Environment &env, const std::function<void()> &f)
{
#if TOVRANE_X86
    const unsigned csr = _mm_getcsr();
    if (env.ftz_daz)
        _mm_setcsr(csr | 0x8040); // FTZ, DAZ
#endif
    std::fesetround(env.rounding);
    f();
    std::fesetround(FE_TONEAREST);
#if TOVRANE_X86
    _mm_setcsr(csr);
#endif
}

// The environments this build can set (FTZ/DAZ on x86 only).
std::vector<Environment> settable()
{
    std::vector<Environment> out;
    for (const Environment &e : environments)
        if (!e.ftz_daz || TOVRANE_X86)
            out.push_back(e);
    return out;
}

class CensearchEdges : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override
    {
        if (!cpu_runs(GetParam()))
            GTEST_SKIP() << "this CPU does not run the " << kernel_set_name(GetParam()) << " set";
    }
    // The cases that differ from the reference, under every environment;
    // a second pass from the returned assignment is checked too.
    int mismatches(const std::vector<Case> &cases, std::string *first)
    {
        int bad = 0;
        for (const Environment &env : settable())
            under(env, [&] {
                for (const Case &c : cases) {
                    Problem p = c.problem;
                    const Outcome want = reference_pass(p), got = kernel_pass(GetParam(), p);
                    bool same = got == want;
                    if (same) {
                        p.assign = want.assign;
                        p.sign = want.sign;
                        same = kernel_pass(GetParam(), p) == reference_pass(p);
                    }
                    if (!same && bad++ == 0)
                        *first = c.what + ", " + env.name;
                }
            });
        return bad;
    }
};

TEST_P(CensearchEdges, NearTiesEqualTheReference)
{
    std::string first;
    EXPECT_EQ(mismatches(near_tie_cases(), &first), 0) << "first: " << first;
}

TEST_P(CensearchEdges, SpecialValuesEqualTheReference)
{
    std::string first;
    EXPECT_EQ(mismatches(special_cases(), &first), 0) << "first: " << first;
}

TEST_P(CensearchEdges, ConvergedPassesNearMidpointsEqualTheReference)
{
    std::string first;
    EXPECT_EQ(mismatches(converged_cases(), &first), 0) << "first: " << first;
}

TEST_P(CensearchEdges, ShortRowsKeptAtTheirCentresEqualTheReference)
{
    std::string first;
    EXPECT_EQ(mismatches(kept_at_centre_cases(), &first), 0) << "first: " << first;
}

TEST_P(CensearchEdges, CurrentCentresTiedWithTheirSeedsEqualTheReference)
{
    const double scales[] = {1, 0x1p-1060, 0x1p-480, 0x1p480};
    std::vector<Case> cases;
    for (unsigned seed = 0; seed < 32; seed++) {
        std::mt19937_64 rng(38000 + seed);
        cases.push_back({"tied with seeds, seed " + std::to_string(seed),
                         tied_with_seeds(rng, 96 + (int)(rng() % 200), scales[seed % 4])});
    }
    std::string first;
    EXPECT_EQ(mismatches(cases, &first), 0) << "first: " << first;
}

// The bound aligns its loads to the centres' vector boundaries, and the
// exact sums theirs to the first row's or centre's: near-ties on rows the
// bound judges (96 entries or more, a multiple of the widths or not) and
// on short bounded rows, with rows and centres at every offset within a
// cache line, alike and apart, with and without missing entries.
TEST_P(CensearchEdges, ArraysAtEveryOffsetEqualTheReference)
{
    int bad = 0;
    std::string first;
    for (unsigned seed = 0; seed < 24; seed++) {
        std::mt19937_64 rng(36000 + seed);
        const int nvar = seed % 3 == 0 ? 33 + (int)(rng() % 32)
                         : seed % 3 == 1 ? 96 + 8 * (int)(rng() % 26)
                                         : 96 + (int)(rng() % 200);
        Problem p = near_ties(rng, nvar, 1 + (int)(rng() % 30), 2 + (int)(rng() % 24), seed % 2 == 0);
        if (seed % 4 >= 2)
            make_missing(rng, p, 0.05, 0, 0);
        const Outcome want = reference_pass(p);
        for (int row_offset = 0; row_offset < 8; row_offset++) {
            const int centre_offset = seed % 2 ? row_offset : (row_offset + 1 + (int)seed) % 8;
            if (!(kernel_pass_at(GetParam(), p, row_offset, centre_offset) == want) && bad++ == 0)
                first = "seed " + std::to_string(seed) + ", nvar " + std::to_string(nvar) + ", offsets " +
                        std::to_string(row_offset) + " and " + std::to_string(centre_offset);
        }
    }
    EXPECT_EQ(bad, 0) << "first: " << first;
}

// Which blocks of centres hold no missing entry is learnt in the first
// super-block of rows and kept for the others, for the first 256 blocks:
// many blocks, a missing entry in a few scattered centres (past block 64
// and past block 256 too), rows in several super-blocks.
TEST_P(CensearchEdges, BlocksWithMissingCentresAcrossSuperBlocks)
{
    for (unsigned seed = 0; seed < 6; seed++) {
        std::mt19937_64 rng(34000 + seed);
        std::normal_distribution<double> value;
        const int nrow = 40 + (int)(rng() % 30), ncen = 1100 + (int)(rng() % 300), nvar = 8 + (int)(rng() % 30);
        Problem p{nrow, ncen, nvar, {}, {}, {}, {}, {}};
        for (int i = 0; i < nrow * nvar; i++)
            p.data.push_back(rng() % 25 ? value(rng) : qnan);
        for (int j = 0; j < ncen; j++)
            for (int v = 0; v < nvar; v++)
                p.cen.push_back(rng() % 97 == 0 ? qnan : value(rng));
        starts(rng, p);
        const Outcome want = reference_pass(p), got = kernel_pass(GetParam(), p);
        EXPECT_TRUE(got == want) << "seed " << seed;
    }
}

// A NaN distance (infinities of opposite signs at one entry of a row and a
// centre) is never taken once the row has a best, and a row with no
// comparable current centre takes its first comparable candidate whatever
// its distance. So here the first centre, at distance inf, must be taken
// before the NaN one, which then loses to the finite one after it: no
// centre may be left out for being farther than a distance measured
// ahead of the scan (the row's seed). Eight centres at inf fill a block of
// every set; rows of 40 entries and more are seeded.
TEST_P(CensearchEdges, NaNDistanceAfterInfiniteOnesOnARowWithNoCentre)
{
    for (int nvar : {40, 130})
        for (int before : {1, 2, 8, 9}) {
            const int ncen = before + 2;
            Problem p{1, ncen, nvar, {}, {}, {}, {}, {}};
            for (int v = 0; v < nvar; v++)
                p.data.push_back(v == 0 ? inf : 1.0);
            for (int j = 0; j < ncen; j++)
                for (int v = 0; v < nvar; v++) {
                    const double nan_distance = v == 0 ? -inf : 1.0, finite = v == 0 ? qnan : 1.5;
                    p.cen.push_back(j < before ? 0.25 * j : j == before ? nan_distance : finite);
                }
            p.active.assign((size_t)ncen, 1);
            for (int start : {-1, ncen + 3}) {
                p.assign = {start};
                p.sign = {5};
                const Outcome got = kernel_pass(GetParam(), p);
                EXPECT_EQ(got.assign, std::vector<int>{before + 1}) << "nvar " << nvar << ", before " << before;
                EXPECT_EQ(got.sign, std::vector<int>{1});
            }
        }
}

std::string set_name(const ::testing::TestParamInfo<Isa> &info) { return kernel_set_name(info.param); }

INSTANTIATE_TEST_SUITE_P(EverySet, CensearchEdges, ::testing::ValuesIn(built_kernel_sets()), set_name);

} // namespace
