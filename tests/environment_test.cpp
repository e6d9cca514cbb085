// The calling thread's environment: errno, the floating-point exception
// flags and the rounding mode are the caller's. Built with -frounding-math
// so that the reference below computes under the mode in force.
#include "bits.h"
#include "library.h"
#include "reference.h"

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
