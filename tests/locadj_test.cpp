// The layout step and the library's own log1p.
#include "bits.h"
#include "library.h"
#include "reference.h"

#include <cfloat>
#include <random>

using namespace tovrane_test;

namespace {

// Evaluated at run time by the platform's math library, as the library does.
double runtime(double v)
{
    volatile double w = v;
    return w;
}
double platform_log(double v) { return tovrane::platform_log(runtime(v)); }
double platform_atan(double v) { return tovrane::platform_atan(runtime(v)); }

struct Layout {
    int n, type;
    double scale, step;
    std::vector<double> target, pos, dx, dy, dz;

    void run_library() { lib().locadj(n, type, scale, target.data(), pos.data(), dx.data(), dy.data(), dz.data(), step); }
    void run_reference()
    {
        reference::locadj(n, type, scale, target.data(), pos.data(), dx.data(), dy.data(), dz.data(), step);
    }
};

// Two points, zeroed accumulators, step 1; only target element 1 matters.
Layout two_points(int type, double scale, double t, std::vector<double> pos)
{
    return Layout{2, type, scale, 1.0, {0, t, 0, 0}, pos, {0, 0}, {0, 0}, {0, 0}};
}

void expect_matches_reference(Layout in, const char *why)
{
    Layout want = in;
    in.run_library();
    want.run_reference();
    EXPECT_SAME(in.pos, want.pos) << why;
    EXPECT_SAME(in.dx, want.dx) << why;
    EXPECT_SAME(in.dy, want.dy) << why;
    EXPECT_SAME(in.dz, want.dz) << why;
}

void expect_near(const std::vector<double> &got, const std::vector<double> &want, const char *why,
                 const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << why;
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], 1e-14 * (1 + std::fabs(want[i]))) << why << ": " << what << "[" << i << "]";
}

struct Worked {
    const char *why;
    Layout in;
    std::vector<double> pos, dx, dy, dz; // the closed forms on return
};

std::vector<Worked> worked_layouts()
{
    const double L = platform_log(3) - platform_log(2);
    const double A = platform_atan(2) - platform_atan(1);
    const double third = 1.0 / 3.0;
    const std::vector<double> unit = {0, 0, 0, 1, 0, 0}, p345 = {0, 0, 0, 3, 4, 0};
    const std::vector<double> zero = {0, 0};
    const double k2 = 2 / 3.25;
    const double h = (std::sqrt(2.0) - 1) / 4;
    std::vector<Worked> w = {
        {"repulsion through log1p (type 1)", two_points(1, 1, 2, unit), {-L, 0, 0, 1 + L, 0, 0}, {-L, L}, zero, zero},
        {"repulsion through atan (type 2)", two_points(2, 1, 2, unit), {-A, 0, 0, 1 + A, 0, 0}, {-A, A}, zero, zero},
        {"repulsion through atan (type 0)", two_points(0, 1, 2, unit), {-A, 0, 0, 1 + A, 0, 0}, {-A, A}, zero, zero},
        {"attraction damped by T/scale (type 1)", two_points(1, 1, 0.5, unit), {third, 0, 0, 2 * third, 0, 0}, {third, -third}, zero, zero},
        {"attraction damped by T/scale (type 0)", two_points(0, 1, 0.5, unit), {third, 0, 0, 2 * third, 0, 0}, {third, -third}, zero, zero},
        {"attraction damped by (T/scale) squared (type 2)", two_points(2, 1, 0.5, unit), {0.4, 0, 0, 0.6, 0, 0}, {0.4, -0.4}, zero, zero},
        {"direction divided by the L1 norm (type 1)", two_points(1, 2, 3, p345),
         {2.4 / 7, 3.2 / 7, 0, 3 - 2.4 / 7, 4 - 3.2 / 7, 0}, {2.4 / 7, -2.4 / 7}, {3.2 / 7, -3.2 / 7}, zero},
        {"direction divided by the L1 norm (type 2)", two_points(2, 2, 3, p345),
         {3 * k2 / 7, 4 * k2 / 7, 0, 3 - 3 * k2 / 7, 4 - 4 * k2 / 7, 0}, {3 * k2 / 7, -3 * k2 / 7}, {4 * k2 / 7, -4 * k2 / 7}, zero},
        {"scale divides the potential's arguments, multiplies K (type 1)", two_points(1, 5, 10, p345),
         {-15 * L / 7, -20 * L / 7, 0, 3 + 15 * L / 7, 4 + 20 * L / 7, 0}, {-15 * L / 7, 15 * L / 7}, {-20 * L / 7, 20 * L / 7}, zero},
        {"scale divides the potential's arguments, multiplies K (type 0)", two_points(0, 5, 10, p345),
         {-15 * A / 7, -20 * A / 7, 0, 3 + 15 * A / 7, 4 + 20 * A / 7, 0}, {-15 * A / 7, 15 * A / 7}, {-20 * A / 7, 20 * A / 7}, zero},
        {"a pair at its target adds nothing", two_points(1, 1, 1, unit), unit, zero, zero, zero},
    };
    const double l3 = platform_log(3) / 3, a2 = platform_atan(2) / 3;
    const std::vector<double> same_point = {1, 2, 3, 1, 2, 3};
    w.push_back({"coincident points take the fallback direction (type 1)", two_points(1, 1, 2, same_point),
                 {1 + l3, 2 + l3, 3 + l3, 1 - l3, 2 - l3, 3 - l3}, {l3, -l3}, {l3, -l3}, {l3, -l3}});
    w.push_back({"coincident points take the fallback direction (type 2)", two_points(2, 1, 2, same_point),
                 {1 + a2, 2 + a2, 3 + a2, 1 - a2, 2 - a2, 3 - a2}, {a2, -a2}, {a2, -a2}, {a2, -a2}});
    w.push_back({"coincident points at target 0 add nothing", two_points(1, 1, 0, same_point), same_point, zero, zero, zero});

    Layout nan_target = two_points(1, 1, qnan, unit);
    nan_target.dx = {0.5, -0.25};
    w.push_back({"a NaN target adds nothing", nan_target, {0.5, 0, 0, 0.75, 0, 0}, {0.5, -0.25}, zero, zero});

    Layout lower = two_points(1, 1, 0, unit);
    lower.target = {0, 0, 2, 0};
    w.push_back({"only the upper triangle is read: a lower-triangle target counts as 0", lower, {1, 0, 0, 0, 0, 0}, {1, -1}, zero, zero});

    Layout three{3, 1, 1, 1, {9, 2, 0.5, 9, 9, 1, 9, 9, 9}, {0, 0, 0, 1, 0, 0, 0, 1, 0},
                 {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const std::vector<double> dx3 = {-L, L - h, h}, dy3 = {third, h, -third - h};
    w.push_back({"three points, pairs taken in order", three,
                 {dx3[0], dy3[0], 0, 1 + dx3[1], dy3[1], 0, dx3[2], 1 + dy3[2], 0}, dx3, dy3, {0, 0, 0}});

    Layout single{1, 1, 1, 0.5, {qnan}, {1, 2, 3}, {0.5}, {-1}, {2}};
    w.push_back({"one point: no pairs, the point still moves", single, {1.25, 1.5, 4}, {0.5}, {-1}, {2}});

    Layout carried = two_points(1, 1, 2, unit);
    carried.dx = carried.dy = carried.dz = {1, 1};
    w.push_back({"accumulators add to their entry values", carried, {1 - L, 1, 1, 2 + L, 1, 1}, {1 - L, 1 + L}, {1, 1}, {1, 1}});

    Layout still = two_points(1, 1, 2, unit);
    still.step = 0;
    w.push_back({"step 0 changes the accumulators, not the points", still, unit, {-L, L}, zero, zero});
    return w;
}

} // namespace

TEST(Locadj, WorkedExamples)
{
    for (Worked &w : worked_layouts()) {
        expect_matches_reference(w.in, w.why);
        Layout got = w.in;
        got.run_library();
        expect_near(got.pos, w.pos, w.why, "pos");
        expect_near(got.dx, w.dx, w.why, "dx");
        expect_near(got.dy, w.dy, w.why, "dy");
        expect_near(got.dz, w.dz, w.why, "dz");
    }
}

TEST(Locadj, ExactResults)
{
    // Pairs at their target, a NaN target and step 0 change bits exactly as stated.
    Layout a = two_points(1, 1, 2, {0, 0, 0, 1, 0, 0});
    a.step = 0;
    a.run_library();
    EXPECT_SAME(a.pos, (std::vector<double>{0, 0, 0, 1, 0, 0}));
    EXPECT_SAME(a.dy, (std::vector<double>{0, 0}));
    const double L = lib().log1p(2) - lib().log1p(1);
    EXPECT_SAME(a.dx, (std::vector<double>{-L, L}));

    Layout b = two_points(0, 1, qnan, {0, 0, 0, 1, 0, 0});
    b.dx = {0.5, -0.25};
    b.run_library();
    EXPECT_SAME(b.dx, (std::vector<double>{0.5, -0.25}));
    EXPECT_SAME(b.pos, (std::vector<double>{0.5, 0, 0, 0.75, 0, 0}));
}

namespace {

Layout random_layout(unsigned seed, int n, int type, double scale)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Layout l{n, type, scale, 0.1 + u(rng), {}, {}, {}, {}, {}};
    for (int i = 0; i < n * n; i++)
        l.target.push_back(u(rng) * 3);
    for (int i = 0; i < 3 * n; i++)
        l.pos.push_back(u(rng) < 0.05 && i > 2 ? l.pos[i - 3] : u(rng) * 2 - 1); // some coincide on an axis
    for (int i = 0; i < n; i++) {
        l.dx.push_back(u(rng) - 0.5);
        l.dy.push_back(0);
        l.dz.push_back(-0.0);
    }
    return l;
}

} // namespace

TEST(Locadj, EqualsTheReference)
{
    for (unsigned seed = 0; seed < 40; seed++)
        for (int type : {1, 2, 0, -4})
            expect_matches_reference(random_layout(seed, 1 + seed % 17, type, seed % 5 ? 1.5 : -0.5),
                                     "random");
}

// Whatever the diagonal and lower triangle hold, the result is that of the
// upper triangle alone.
TEST(Locadj, LowerTriangleIsNeverRead)
{
    for (unsigned seed = 0; seed < 10; seed++) {
        const int n = 2 + seed;
        Layout clean = random_layout(seed, n, 1 + seed % 3, 1.0);
        Layout dirty = clean;
        for (int i = 0; i < n; i++)
            for (int j = 0; j <= i; j++) {
                clean.target[i * n + j] = 0;
                dirty.target[i * n + j] = (i + j) % 2 ? qnan : -1e300;
            }
        clean.run_library();
        dirty.run_library();
        EXPECT_SAME(dirty.pos, clean.pos) << seed;
        EXPECT_SAME(dirty.dx, clean.dx) << seed;
        EXPECT_SAME(dirty.dy, clean.dy) << seed;
        EXPECT_SAME(dirty.dz, clean.dz) << seed;
    }
}

TEST(Locadj, NaNCoordinateSpreadsEverywhere)
{
    Layout l{3, 1, 1, 1, {0, 2, 0.5, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, qnan, 0, 0, 1, 0},
             {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    l.run_library();
    for (const std::vector<double> *v : {&l.pos, &l.dx, &l.dy, &l.dz})
        for (double e : *v)
            EXPECT_TRUE(std::isnan(e));
}

TEST(Log1p, NaiveAtEveryEdge)
{
    struct Case {
        const char *why;
        double x, want;
    } cases[] = {
        {"zero", 0.0, 0.0},
        {"one", 1.0, platform_log(2)},
        {"pole", -1.0, -inf},
        {"below the domain", -2.0, qnan},
        {"-inf", -inf, qnan},
        {"+inf", inf, inf},
        {"NaN", qnan, qnan},
        {"1 + 1e-20 is 1", 1e-20, 0.0},
        {"1e-10: the log of the double nearest 1 + 1e-10", 1e-10, 1.000000082690371e-10},
        {"2^-53 still rounds to 1", 0x1p-53, 0.0},
        {"-2^-54 still rounds to 1", -0x1p-54, 0.0},
        {"just above 2^-53 rounds up", std::nextafter(0x1p-53, 1.0), platform_log(1 + 0x1p-52)},
        {"just below -2^-54 rounds down", std::nextafter(-0x1p-54, -1.0), platform_log(1 - 0x1p-53)},
        {"-0 gives +0", -0.0, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_SAME(lib().log1p(c.x), c.want) << c.why;
}

TEST(Log1p, IsTheType1Potential)
{
    // Two points repelling under type 1, with the potential taken from the exported log1p.
    Layout l = two_points(1, 1, 2, {0, 0, 0, 1, 0, 0});
    l.run_library();
    const double k = lib().log1p(2.0) - lib().log1p(1.0);
    EXPECT_SAME(l.dx[1], k);
}
