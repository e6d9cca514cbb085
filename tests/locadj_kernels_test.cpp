// Every locadj kernel set equals the reference bit for bit: over sizes that
// hit every remainder of the carried rows (up to eight), of the lanes (two,
// four, eight) and of the partners between potential calls, and over values
// that hit every special case. A set this CPU cannot run is reported as
// skipped. Calls the internal kernels through the test-only static library.
#include "bits.h"
#include "kernel_sets.h"
#include "reference.h"

#include <cfenv>
#include <random>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

using namespace tovrane_test;
using tovrane::Isa;

namespace {

struct Layout {
    int n, type;
    double scale, step;
    std::vector<double> target, pos, dx, dy, dz;
};

// Mostly ordinary values, with every special value mixed in at a rate.
double value(std::mt19937_64 &rng, double special_rate)
{
    std::uniform_real_distribution<double> u(0, 1);
    if (u(rng) >= special_rate)
        return u(rng) < 0.1 ? std::round(u(rng) * 6 - 3) : u(rng) * 8 - 4;
    static const double specials[] = {qnan, -qnan, inf, -inf, 0.0, -0.0, 5e-324, -2.2e-308, 1e200, 1e-170};
    return specials[rng() % 10];
}

class LocadjKernels : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override
    {
        if (!cpu_runs(GetParam()))
            GTEST_SKIP() << "this CPU does not run the " << kernel_set_name(GetParam()) << " set";
    }

    // The set under test against the reference, on copies of the layout.
    void expect_reference(const Layout &in, const std::string &why)
    {
        Layout want = in, got = in;
        reference::locadj(want.n, want.type, want.scale, want.target.data(), want.pos.data(), want.dx.data(),
                          want.dy.data(), want.dz.data(), want.step);
        run(got);
        EXPECT_PRED_FORMAT2(same_bits, got.dx, want.dx) << why;
        EXPECT_PRED_FORMAT2(same_bits, got.dy, want.dy) << why;
        EXPECT_PRED_FORMAT2(same_bits, got.dz, want.dz) << why;
        EXPECT_PRED_FORMAT2(same_bits, got.pos, want.pos) << why;
    }

    void run(Layout &l)
    {
        tovrane::locadj_with(GetParam(), l.n, l.type, l.scale, l.target.data(), l.pos.data(), l.dx.data(),
                             l.dy.data(), l.dz.data(), l.step);
    }
};

// Points in a box, targets drawn from [0, spread): both kinds of pair.
Layout random_layout(std::mt19937_64 &rng, int n, int type, double scale, double special_rate, double spread)
{
    std::uniform_real_distribution<double> u(0, 1);
    Layout l{n, type, scale, 0.75, std::vector<double>((size_t)n * n), {}, {}, {}, {}};
    for (double &t : l.target)
        t = u(rng) < special_rate ? value(rng, 1.0) : u(rng) * spread;
    for (int i = 0; i < 3 * n; i++)
        l.pos.push_back(value(rng, special_rate));
    for (int k = 0; k < n; k++) {
        l.dx.push_back(value(rng, special_rate));
        l.dy.push_back(0.0);
        l.dz.push_back(-0.0);
    }
    return l;
}

} // namespace

// Every n up to 50 covers each remainder of 8 rows, of 8 lanes and of a
// 32-partner sweep; the larger n take several sweeps a row.
TEST_P(LocadjKernels, RandomLayoutsEqualTheReference)
{
    std::mt19937_64 rng(11);
    const int types[] = {1, 2, 0, 5, -3};
    const double scales[] = {1.0, 2.5, 0.3, 0.0, -1.5};
    std::vector<int> sizes;
    for (int n = 0; n <= 50; n++)
        sizes.push_back(n);
    for (int n : {64, 71, 97, 130})
        sizes.push_back(n);
    for (int n : sizes)
        for (int c = 0; c < 4; c++) {
            const double rate = c == 0 ? 0.0 : c == 1 ? 0.02 : 0.1;
            const int type = types[(n + c) % 5];
            const double scale = c == 3 ? scales[n % 5] : 1.5;
            expect_reference(random_layout(rng, n, type, scale, rate, 10.0),
                             "n " + std::to_string(n) + " case " + std::to_string(c));
        }
}

// One repelling pair among attracting ones, at every position of a sweep:
// the pairs before it are applied at once, the rest wait for its potential.
TEST_P(LocadjKernels, OneRepellingPairAnywhere)
{
    std::mt19937_64 rng(12);
    const int n = 45;
    Layout base = random_layout(rng, n, 1, 1.0, 0.0, 0.0); // targets 0: every pair attracts
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            Layout l = base;
            l.target[(size_t)i * n + j] = 100.0;
            l.type = (i + j) % 3; // log1p, atan, atan squared
            expect_reference(l, "repelling pair " + std::to_string(i) + ", " + std::to_string(j));
            if (HasFailure())
                return;
        }
}

// Coincident points (the fallback direction), pairs at exactly their
// target, NaN and infinite coordinates, NaN and infinite targets.
// Two rows that repel only partners past their block, after sweeps that
// attract: the carried pass stops where it finds both and the rows go on one
// at a time from there, in the first sweep, a later one, or mid-sweep.
TEST_P(LocadjKernels, RowsRepellingApartOnlyPastTheirBlock)
{
    std::mt19937_64 rng(13);
    const int n = 97;
    const Layout base = random_layout(rng, n, 1, 1.0, 0.0, 0.0);
    for (int i1 = 0; i1 < 16; i1++)
        for (int i2 = i1 + 1; i2 < 16; i2++) {
            const int j1 = 16 + (i1 * 7 + i2 * 3) % 70, j2 = j1 + (i2 % 5) - 2;
            Layout l = base;
            l.target[(size_t)i1 * n + j1] = 100.0;
            l.target[(size_t)i2 * n + j2] = 100.0;
            l.type = (i1 + i2) % 3;
            expect_reference(l, "repelling pairs " + std::to_string(i1) + ", " + std::to_string(j1) + " and " +
                                    std::to_string(i2) + ", " + std::to_string(j2));
            if (HasFailure())
                return;
        }
}

TEST_P(LocadjKernels, SpecialPairsEqualTheReference)
{
    std::mt19937_64 rng(13);
    for (int n : {9, 17, 40}) {
        for (int type : {1, 2, 0}) {
            Layout grid = random_layout(rng, n, type, 1.0, 0.0, 3.0);
            for (double &p : grid.pos)
                p = (double)(rng() % 3); // small integers: many coincident points and exact distances
            for (double &t : grid.target)
                t = (double)(rng() % 3);
            expect_reference(grid, "integer grid n " + std::to_string(n));

            Layout same_point = grid;
            for (int k = 0; k < 3 * n; k++)
                same_point.pos[k] = same_point.pos[k % 3];
            expect_reference(same_point, "all points coincide, n " + std::to_string(n));

            for (double special : {qnan, inf, -inf}) {
                Layout bad_point = grid;
                bad_point.pos[3 * (n / 2) + 1] = special;
                expect_reference(bad_point, "one special coordinate " + show(special));
                Layout bad_target = grid;
                for (size_t e = 1; e < bad_target.target.size(); e += 7)
                    bad_target.target[e] = special;
                expect_reference(bad_target, "special targets " + show(special));
            }
        }
    }
}

// The caller's floating-point environment, set for the scope: a rounding
// mode, and (where the CPU has them) flush-to-zero and denormals-are-zero.
class Environment {
public:
    Environment(int mode, bool ftz, bool daz)
    {
        std::fesetround(mode);
#if defined(__SSE2__)
        csr_ = _mm_getcsr();
        _mm_setcsr((csr_ & ~0x8040u) | (ftz ? 0x8000u : 0u) | (daz ? 0x0040u : 0u));
#else
        (void)ftz;
        (void)daz;
#endif
    }
    ~Environment()
    {
#if defined(__SSE2__)
        _mm_setcsr(csr_);
#endif
        std::fesetround(FE_TONEAREST);
    }

private:
    unsigned csr_ = 0;
};

// The quotients of a pair's direction by its L1 norm S are corrected from
// one reciprocal where that is exact: under round-to-nearest, with S and
// every nonzero component between 2^-450 and 2^450. Scaling the layout by
// 2^k moves every difference, S and target by that power, so the rows put
// lanes on either side of each edge, below and beyond the normal range, and
// into overflow; the other rows take the cases that must divide (a zero
// component, signed zeros, subnormal, infinite and NaN differences). Every
// rounding mode, with and without flush-to-zero and denormals-are-zero.
TEST_P(LocadjKernels, DirectionQuotientsInEveryEnvironment)
{
    const struct {
        int exponent;
        const char *why;
    } scales[] = {
        {0, "ordinary differences"},
        {-440, "the least components just above 2^-450"},
        {-447, "components straddling 2^-450"},
        {-456, "every component below 2^-450, S above"},
        {-470, "every component and S below 2^-450"},
        {-1018, "components and S at the bottom of the normal range"},
        {-1066, "subnormal components"},
        {444, "S just below 2^450"},
        {447, "S straddling 2^450"},
        {452, "every S above 2^450"},
        {1015, "squares overflowing, S finite"},
        {1019, "S above 2^1022, its reciprocal subnormal"},
        {1021, "differences overflowing"},
    };
    const struct {
        const char *why;
        void (*apply)(Layout &);
    } specials[] = {
        {"none", [](Layout &) {}},
        {"every z the same: ez = 0 in every pair", [](Layout &l) {
             for (int k = 0; k < l.n; k++)
                 l.pos[3 * k + 2] = 1.0;
         }},
        {"every third point on the plane z = 0, as +0 or -0", [](Layout &l) {
             for (int k = 0; k < l.n; k += 3)
                 l.pos[3 * k + 2] = k % 2 ? -0.0 : 0.0;
         }},
        {"one x a subnormal, one x zero", [](Layout &l) {
             l.pos[3 * 5] = 5e-324;
             l.pos[3 * 11] = 0.0;
         }},
        {"one infinite and one NaN coordinate", [](Layout &l) {
             l.pos[3 * 20 + 1] = inf;
             l.pos[3 * 33] = qnan;
         }},
    };
    const struct {
        int mode;
        const char *name;
    } modes[] = {{FE_TONEAREST, "to nearest"}, {FE_UPWARD, "upward"}, {FE_DOWNWARD, "downward"},
                 {FE_TOWARDZERO, "toward zero"}};
    std::mt19937_64 rng(15);
    for (const auto &sc : scales)
        for (const auto &sp : specials) {
            Layout l = random_layout(rng, 45, 1, 1.0, 0.0, 10.0);
            l.type = (int)(rng() % 3);
            sp.apply(l);
            const double f = std::ldexp(1.0, sc.exponent);
            for (double &p : l.pos)
                p = p * f;
            for (double &t : l.target)
                t = t * f;
            l.scale = 1.5 * f;
            for (const auto &m : modes)
                for (int flush = 0; flush < 4; flush++) {
                    const Environment env(m.mode, flush & 1, flush & 2);
                    expect_reference(l, std::string(sc.why) + ", " + sp.why + ", " + m.name +
                                            (flush & 1 ? ", FTZ" : "") + (flush & 2 ? ", DAZ" : ""));
                    if (HasFailure())
                        return;
                }
        }
}

// Quotients whose first estimate RN(ex * RN(1/S)) is not faithful: the
// significand of ex below that of S, both near 2, where the reciprocal's
// error times ex reaches an ulp of the quotient. The correction is exact
// only from a faithful estimate.
TEST_P(LocadjKernels, QuotientsWhoseNaiveEstimateIsNotFaithful)
{
    std::mt19937_64 rng(16);
    std::uniform_real_distribution<double> near2(1.99, 2.0);
    for (int rep = 0; rep < 40; rep++) {
        Layout l = random_layout(rng, 41, rep % 3, 1.0, 0.0, 10.0);
        // Point 0 at the origin; the others with |x| > |y| + |z| tiny, so S
        // is |x| plus a little and ex/S just below 1 in significand terms.
        for (int k = 0; k < 3; k++)
            l.pos[k] = 0.0;
        for (int p = 1; p < l.n; p++) {
            const double x = near2(rng) * std::ldexp(1.0, (int)(rng() % 7) - 3);
            l.pos[3 * p] = rng() % 2 ? x : -x;
            l.pos[3 * p + 1] = x * 0x1p-30 * near2(rng);
            l.pos[3 * p + 2] = x * 0x1p-40 * near2(rng);
        }
        expect_reference(l, "near-2 significands, layout " + std::to_string(rep));
        if (HasFailure())
            return;
    }
}

// Whatever the diagonal and lower triangle hold, the result is that of the
// upper triangle alone.
TEST_P(LocadjKernels, LowerTriangleIsNeverRead)
{
    std::mt19937_64 rng(14);
    for (int n : {2, 8, 9, 23, 41, 70}) {
        Layout clean = random_layout(rng, n, 1 + n % 3, 1.0, 0.0, 4.0);
        Layout dirty = clean;
        for (int i = 0; i < n; i++)
            for (int j = 0; j <= i; j++) {
                clean.target[(size_t)i * n + j] = 0;
                dirty.target[(size_t)i * n + j] = (i + j) % 2 ? qnan : -1e300;
            }
        run(clean);
        run(dirty);
        EXPECT_PRED_FORMAT2(same_bits, dirty.dx, clean.dx) << n;
        EXPECT_PRED_FORMAT2(same_bits, dirty.dy, clean.dy) << n;
        EXPECT_PRED_FORMAT2(same_bits, dirty.dz, clean.dz) << n;
        EXPECT_PRED_FORMAT2(same_bits, dirty.pos, clean.pos) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, LocadjKernels, ::testing::ValuesIn(built_kernel_sets()),
                         [](const ::testing::TestParamInfo<Isa> &info) {
                             return std::string(kernel_set_name(info.param));
                         });
