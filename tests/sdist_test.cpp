// The sign-invariant distance.
#include "bits.h"
#include "library.h"
#include "reference.h"
#include "worked.h"

#include <random>

using namespace tovrane_test;

namespace {

constexpr double untouched = -12345.5;

void expect_case(const Case &c, const std::vector<double> &x, const std::vector<double> &y,
                 const char *how)
{
    double d = untouched;
    EXPECT_EQ(lib().sdist((int)x.size(), x.data(), y.data(), &d), c.code) << c.why << how;
    EXPECT_SAME(d, c.code ? c.d : untouched) << c.why << how;
}

} // namespace

TEST(Sdist, WorkedResults)
{
    for (const Case &c : worked_cases())
        expect_case(c, c.x, c.y, "");
}

TEST(Sdist, SwappingArgumentsChangesNothing)
{
    for (const Case &c : worked_cases())
        expect_case(c, c.y, c.x, " (swapped)");
}

// Negating y exchanges D and S: same d, the code changes sign except at a tie.
TEST(Sdist, NegatingOneVectorFlipsTheCode)
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> value;
    for (int n = 1; n < 40; n++) {
        std::vector<double> x(n), y(n), neg(n);
        for (int i = 0; i < n; i++) {
            x[i] = value(rng);
            y[i] = i % 7 == 3 ? qnan : value(rng);
            neg[i] = -y[i];
        }
        double d1 = 0, d2 = 0;
        int c1 = lib().sdist(n, x.data(), y.data(), &d1);
        int c2 = lib().sdist(n, x.data(), neg.data(), &d2);
        EXPECT_SAME(d1, d2) << n;
        EXPECT_EQ(c1, -c2) << n;
    }
}

TEST(Sdist, MissingIsAnyNaNAndNothingElse)
{
    const uint64_t nans[] = {
        0x7ff8000000000000ull, // quiet
        0xfff8000000000000ull, // quiet, negative
        0x7ff0000000000001ull, // signalling, smallest payload
        0xfff4000000000000ull, // signalling, negative
        0x7fffffffffffffffull, // largest payload
    };
    for (uint64_t b : nans) {
        const double nan = from_bits(b);
        for (int side = 0; side < 2; side++) {
            std::vector<double> x = {1, 2, 3}, y = {1, 2, -3};
            (side ? y : x)[2] = nan;
            double d = untouched;
            EXPECT_EQ(lib().sdist(3, x.data(), y.data(), &d), 1) << std::hex << b;
            EXPECT_SAME(d, 0.0) << std::hex << b;
            (side ? y : x)[0] = nan;
            (side ? x : y)[1] = nan;
            d = untouched;
            EXPECT_EQ(lib().sdist(3, x.data(), y.data(), &d), 0) << std::hex << b;
            EXPECT_SAME(d, untouched);
        }
    }
}

// After a result of 0 d still holds exactly what the caller left, NaN or inf.
TEST(Sdist, DistanceUntouchedWithoutAResult)
{
    const double x[] = {qnan}, y[] = {1};
    for (double held : {qnan, from_bits(0xfff0000000000abcull), inf, -0.0}) {
        double d = held;
        EXPECT_EQ(lib().sdist(1, x, y, &d), 0);
        EXPECT_EQ(bits_of(d), bits_of(held));
        d = held;
        EXPECT_EQ(lib().sdist(-1, x, y, &d), 0);
        EXPECT_EQ(bits_of(d), bits_of(held));
    }
}

TEST(Sdist, EqualsTheReferenceOnRandomVectors)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> value(-4, 4);
    std::uniform_int_distribution<int> kind(0, 19);
    for (int n = 1; n <= 200; n++) {
        std::vector<double> x(n), y(n);
        for (int i = 0; i < n; i++) {
            x[i] = kind(rng) == 0 ? qnan : value(rng);
            y[i] = kind(rng) == 0 ? qnan : value(rng);
        }
        double want = untouched, got = untouched;
        EXPECT_EQ(lib().sdist(n, x.data(), y.data(), &got),
                  reference::sdist(n, x.data(), y.data(), &want))
            << n;
        EXPECT_SAME(got, want) << n;
    }
}
