// The calling thread's environment: errno, the floating-point exception
// flags and the rounding mode are the caller's. Built with -frounding-math
// so that the reference below computes under the mode in force.
#include "bits.h"
#include "library.h"
#include "reference.h"
#include "worked.h"

#include <cerrno>
#include <cfenv>
#include <random>

using namespace tovrane_test;

namespace {

struct Inputs {
    std::vector<double> x, y, data, cen, target, pos;
    std::vector<int> active, assign;
};

Inputs inputs()
{
    std::mt19937_64 rng(9);
    std::normal_distribution<double> v;
    Inputs in;
    for (int i = 0; i < 37; i++) {
        in.x.push_back(i % 9 == 4 ? qnan : v(rng));
        in.y.push_back(v(rng));
    }
    for (int i = 0; i < 30 * 7; i++)
        in.data.push_back(i % 11 == 3 ? qnan : v(rng));
    for (int i = 0; i < 5 * 7; i++)
        in.cen.push_back(v(rng));
    in.active = {1, 0, 1, 1, 2};
    for (int i = 0; i < 30; i++)
        in.assign.push_back(i % 6 - 1);
    for (int i = 0; i < 36; i++)
        in.target.push_back(std::fabs(v(rng)) * 2);
    for (int i = 0; i < 18; i++)
        in.pos.push_back(i >= 15 ? in.pos[i - 3] : v(rng)); // the last two points coincide
    return in;
}

// Every entry point against the reference under the mode in force.
void expect_reference_results(const Inputs &in, const char *mode)
{
    double d = 0, dw = 0;
    EXPECT_EQ(lib().sdist(37, in.x.data(), in.y.data(), &d), reference::sdist(37, in.x.data(), in.y.data(), &dw)) << mode;
    EXPECT_SAME(d, dw) << mode;

    std::vector<int> assign = in.assign, sign(30, 0), assign_w = in.assign, sign_w(30, 0);
    EXPECT_EQ(lib().censearch(30, 5, 7, in.data.data(), in.cen.data(), in.active.data(), assign.data(), sign.data()),
              reference::censearch(30, 5, 7, in.data.data(), in.cen.data(), in.active.data(), assign_w.data(), sign_w.data()))
        << mode;
    EXPECT_EQ(assign, assign_w) << mode;
    EXPECT_EQ(sign, sign_w) << mode;

    for (int type : {1, 2, 0}) {
        std::vector<double> pos = in.pos, dx(6, 0.0), dy(6, 0.0), dz(6, 0.0);
        std::vector<double> pos_w = in.pos, dx_w(6, 0.0), dy_w(6, 0.0), dz_w(6, 0.0);
        lib().locadj(6, type, 0.7, in.target.data(), pos.data(), dx.data(), dy.data(), dz.data(), 0.3);
        reference::locadj(6, type, 0.7, in.target.data(), pos_w.data(), dx_w.data(), dy_w.data(), dz_w.data(), 0.3);
        EXPECT_SAME(pos, pos_w) << mode << " type " << type;
        EXPECT_SAME(dx, dx_w) << mode << " type " << type;
    }
    for (double x : {1e-10, 0.3, -0.7, 12.0})
        EXPECT_SAME(lib().log1p(x), reference::naive_log1p(x)) << mode;
}

} // namespace

TEST(Environment, ErrnoIsLeftAlone)
{
    const Inputs in = inputs();
    std::vector<int> assign = in.assign, sign(30, 0), ver(2);
    double d;
    errno = 1234;
    lib().sdist(37, in.x.data(), in.y.data(), &d);
    EXPECT_EQ(errno, 1234);
    lib().censearch(30, 5, 7, in.data.data(), in.cen.data(), in.active.data(), assign.data(), sign.data());
    EXPECT_EQ(errno, 1234);
    lib().tovraneversion(2, ver.data());
    EXPECT_EQ(errno, 1234);
}

TEST(Environment, RaisedExceptionFlagsStayRaised)
{
    const Inputs in = inputs();
    const int flags[] = {FE_INEXACT, FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW, FE_UNDERFLOW,
                         FE_ALL_EXCEPT};
    for (int raised : flags) {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::feraiseexcept(raised);
        expect_reference_results(in, "flags");
        const double inf_target[4] = {0, inf, 0, 0};
        double pos[6] = {0, 0, 0, 1, 0, 0}, dx[2] = {}, dy[2] = {}, dz[2] = {};
        lib().locadj(2, 1, 0.0, inf_target, pos, dx, dy, dz, 1);
        lib().log1p(-1);
        EXPECT_EQ(std::fetestexcept(raised), raised) << raised;
    }
    std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(Environment, ComputesUnderTheCallersRoundingMode)
{
    const Inputs in = inputs();
    const struct {
        int mode;
        const char *name;
    } modes[] = {{FE_UPWARD, "upward"}, {FE_DOWNWARD, "downward"}, {FE_TOWARDZERO, "toward zero"},
                 {FE_TONEAREST, "to nearest"}};
    for (const auto &m : modes) {
        ASSERT_EQ(std::fesetround(m.mode), 0);
        expect_reference_results(in, m.name);
        EXPECT_EQ(std::fegetround(), m.mode) << m.name;
    }
    std::fesetround(FE_TONEAREST);
    // The modes are not all alike: upward and downward differ somewhere.
    double up = 0, down = 0;
    std::fesetround(FE_UPWARD);
    lib().sdist(37, in.x.data(), in.y.data(), &up);
    std::fesetround(FE_DOWNWARD);
    lib().sdist(37, in.x.data(), in.y.data(), &down);
    std::fesetround(FE_TONEAREST);
    EXPECT_NE(bits_of(up), bits_of(down));
}

// The worked results under every rounding mode. d is compared bit for bit
// with the reference under the mode: a masked term written as -0 instead of
// +0 would turn (0, 1, NaN) against (NaN, 1, 0) into d = -0 when rounding
// downward. The passes are compared with the reference under the mode, or
// with their worked outcome where an assignment lies outside the centres
// (which the reference does not define; those outcomes hold in every mode).
TEST(Environment, WorkedResultsUnderEveryRoundingMode)
{
    const struct {
        int mode;
        const char *name;
    } modes[] = {{FE_TONEAREST, "to nearest"}, {FE_UPWARD, "upward"}, {FE_DOWNWARD, "downward"},
                 {FE_TOWARDZERO, "toward zero"}};
    for (const auto &m : modes) {
        ASSERT_EQ(std::fesetround(m.mode), 0);
        for (const Case &c : worked_cases())
            for (bool swapped : {false, true}) {
                const std::vector<double> &x = swapped ? c.y : c.x, &y = swapped ? c.x : c.y;
                double d = -1.5, want = -1.5;
                const int code = lib().sdist((int)x.size(), x.data(), y.data(), &d);
                EXPECT_EQ(code, c.code) << c.why << ", " << m.name;
                EXPECT_EQ(reference::sdist((int)x.size(), x.data(), y.data(), &want), c.code) << c.why;
                EXPECT_SAME(d, want) << c.why << ", " << m.name << (swapped ? ", swapped" : "");
                if (c.code != 0 && c.d == 0) {
                    EXPECT_EQ(bits_of(d), 0u) << c.why << ", " << m.name; // +0, never -0
                }
            }
        for (const Pass &p : worked_passes()) {
            bool inside = true;
            for (int a : p.assign)
                inside &= a >= -1 && a < p.ncen();
            std::vector<int> assign = p.assign, sign = p.sign, assign_w = p.assign_after, sign_w = p.sign_after;
            int want = p.result;
            if (inside) {
                assign_w = p.assign;
                sign_w = p.sign;
                want = reference::censearch(p.nrow(), p.ncen(), p.nvar, p.data.data(), p.cen.data(),
                                            p.active.data(), assign_w.data(), sign_w.data());
            }
            EXPECT_EQ(lib().censearch(p.nrow(), p.ncen(), p.nvar, p.data.data(), p.cen.data(), p.active.data(),
                                      assign.data(), sign.data()),
                      want)
                << p.why << ", " << m.name;
            EXPECT_EQ(assign, assign_w) << p.why << ", " << m.name;
            EXPECT_EQ(sign, sign_w) << p.why << ", " << m.name;
        }
    }
    std::fesetround(FE_TONEAREST);
}
