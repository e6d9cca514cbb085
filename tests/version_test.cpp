// The version query and the frame every call passes through.
#include "bits.h"
#include "library.h"

using namespace tovrane_test;

TEST(Version, WritesTheRecordWholeOrNotAtAll)
{
    struct Case {
        const char *why;
        int len;
        int ret;
        std::vector<int> after; // ver on return, from {9, 9, 9, 9, 9}
    } cases[] = {
        {"exact capacity", 2, 2, {2, 1, 9, 9, 9}},
        {"further elements untouched", 5, 2, {2, 1, 9, 9, 9}},
        {"capacity 1 receives nothing", 1, 0, {9, 9, 9, 9, 9}},
    };
    for (const Case &c : cases) {
        std::vector<int> ver(5, 9);
        EXPECT_EQ(lib().tovraneversion(c.len, ver.data()), c.ret) << c.why;
        EXPECT_EQ(ver, c.after) << c.why;
    }
}

TEST(Version, CountOfZeroOrLessIgnoresANullRecord)
{
    for (int len : {0, -3, -2147483647 - 1})
        EXPECT_EQ(lib().tovraneversion(len, nullptr), 0) << len;
}

TEST(Version, MatchesTheHeaderMacros)
{
    int ver[2] = {0, 0};
    ASSERT_EQ(lib().tovraneversion(2, ver), 2);
    EXPECT_EQ(ver[0], TOVRANE_VERSION_MAJOR);
    EXPECT_EQ(ver[1], TOVRANE_VERSION_MINOR);
    EXPECT_EQ(TOVRANE_VERSION_MAJOR, 2);
    EXPECT_EQ(TOVRANE_VERSION_MINOR, 1);
}

// Counts of zero or less read and write nothing, so null arrays are fine.
TEST(Frame, EmptyCallsTouchNoArray)
{
    EXPECT_EQ(lib().sdist(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(lib().sdist(-3, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(lib().censearch(0, 3, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(lib().censearch(-3, 3, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    lib().locadj(0, 1, 1.0, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0);
    lib().locadj(-3, 1, 1.0, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0);
}

// No call order: a fresh load computes the same before and after the
// version query, and loading then unloading leaves nothing behind.
TEST(Frame, NoCallOrderAndNothingAtLoad)
{
    const double x[] = {2, 4, 6}, y[] = {-1, -2, -3.5};
    Library first = load(library_path());
    double before = 0.0, after = 0.0;
    const int code_before = first.sdist(3, x, y, &before);
    int ver[2];
    first.tovraneversion(2, ver);
    const int code_after = first.sdist(3, x, y, &after);
    EXPECT_EQ(code_before, code_after);
    EXPECT_SAME(before, after);
#ifndef _WIN32
    void *again = dlopen(library_path(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dlclose(again), 0);
#endif
}
