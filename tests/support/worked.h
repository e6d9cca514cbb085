// worked.h - the worked results of sdist and of the nearest-centre pass,
// shared by their tests and by the rounding-mode test.
#ifndef TOVRANE_TESTS_WORKED_H
#define TOVRANE_TESTS_WORKED_H

#include "bits.h"

#include <cmath>
#include <vector>

namespace tovrane_test {

struct Case {
    const char *why;
    std::vector<double> x, y;
    int code;
    double d; // ignored when code is 0: d must then be untouched
};

inline const std::vector<Case> &worked_cases()
{
    const double nan = qnan;
    static const std::vector<Case> cases = {
        {"exact negation", {1, 2}, {-1, -2}, -1, 0.0},
        {"equal vectors", {1, 2}, {1, 2}, 1, 0.0},
        {"direct closer", {3}, {1}, 1, 2.0},
        {"flipped closer", {3}, {-1}, -1, 2.0},
        {"direct, three entries", {2, 4, 6}, {1, 2, 3}, 1, std::sqrt(14.0 / 3.0)},
        {"flipped, three entries", {2, 4, 6}, {-1, -2, -3}, -1, std::sqrt(14.0 / 3.0)},
        {"orthogonal: tie goes direct", {1, 0}, {0, 1}, 1, 1.0},
        {"zero vector ties", {3, 4}, {0, 0}, 1, std::sqrt(12.5)},
        {"orthogonal, non-unit", {1, 2}, {2, -1}, 1, std::sqrt(5.0)},
        {"signed zeros tie at +0", {0, -0.0}, {-0.0, 0}, 1, 0.0},
        {"missing in x", {1, nan, 3}, {1, 5, -3}, -1, std::sqrt(2.0)},
        {"missing on both sides", {0, 1, nan}, {nan, 1, 0}, 1, 0.0},
        {"missing in each", {1, 2, nan, 4}, {-1, -2, 7, nan}, -1, 0.0},
        {"no comparable entry", {5, nan}, {nan, 5}, 0, 0.0},
        {"all missing in x", {nan, nan}, {1, 2}, 0, 0.0},
        {"inf against finite: both sums inf, tie", {inf}, {1}, 1, inf},
        {"equal infinities: D NaN", {inf}, {inf}, -1, inf},
        {"equal negative infinities", {-inf}, {-inf}, -1, inf},
        {"equal infinity among finite", {1, inf}, {1, inf}, -1, inf},
        {"opposite infinities: S NaN", {inf}, {-inf}, -1, qnan},
        {"opposite infinity among finite", {1, inf}, {-1, -inf}, -1, qnan},
    };
    return cases;
}

struct Pass {
    const char *why;
    int nvar;
    std::vector<double> data, cen;
    std::vector<int> active, assign, sign;
    // expected on return
    int result;
    std::vector<int> assign_after, sign_after;

    int nrow() const { return (int)assign.size(); }
    int ncen() const { return (int)active.size(); }
};

inline const std::vector<Pass> &worked_passes()
{
    const double nan = qnan;
    static const std::vector<Pass> passes = {
        {"an ordinary pass: moves, a row kept by an inactive centre, a reset", 2,
         {1, 1, 4, 4, 1, 2, nan, nan}, {3, 3, -2, -2, 1, 2}, {1, 1, 0},
         {-1, 1, 2, 0}, {9, 9, 9, 9},
         1, {1, 0, 2, -1}, {-1, 1, 1, 0}},
        {"the same pass again changes nothing", 2,
         {1, 1, 4, 4, 1, 2, nan, nan}, {3, 3, -2, -2, 1, 2}, {1, 1, 0},
         {1, 0, 2, -1}, {-1, 1, 1, 0},
         0, {1, 0, 2, -1}, {-1, 1, 1, 0}},
        {"ties keep the current centre, then the lowest index", 1,
         {0, 0, 2}, {1, -1, 3}, {1, 1, 1},
         {-1, 1, 2}, {5, 5, 5},
         1, {0, 1, 2}, {1, 1, 1}},
        {"an orientation change alone is no change", 1,
         {2}, {-2, 10}, {1, 1},
         {0}, {1},
         0, {0}, {-1}},
        {"nvar 0 resets every assigned row", 0,
         {}, {}, {1, 1},
         {1, -1, 0}, {1, 4, -1},
         1, {-1, -1, -1}, {0, 4, 0}},
        {"a NaN distance wins as the first comparable candidate", 2,
         {inf, 0}, {-inf, 0, nan, 0.5}, {1, 1},
         {-1}, {3},
         1, {0}, {-1}},
        {"a NaN candidate never displaces a finite current centre", 2,
         {inf, 0}, {-inf, 0, nan, 0.5}, {1, 1},
         {1}, {3},
         0, {1}, {1}},
        {"a reset from an inactive centre, then a move", 2,
         {nan, 4}, {1, nan, 9, 1}, {0, 1},
         {0}, {1},
         1, {1}, {1}},
        {"tied candidates below the current distance: the first wins", 1,
         {0}, {5, 2, -2, 2}, {1, 1, 1, 1},
         {0}, {0},
         1, {1}, {1}},
        {"no centres: nothing changes", 3,
         {1, 2, 3, 4, 5, 6}, {}, {},
         {-1, -1}, {6, 7},
         0, {-1, -1}, {6, 7}},
        {"active flags 2 and -7 count as 1", 1,
         {0}, {5, 1}, {2, -7},
         {0}, {0},
         1, {1}, {1}},
        {"no comparable active centre: sign kept", 2,
         {nan, 1}, {1, nan, 5, 5}, {1, 0},
         {-1}, {8},
         0, {-1}, {8}},
        {"reset with no comparable active centre: sign 0", 2,
         {nan, 1}, {1, nan, 5, 5}, {1, 0},
         {0}, {8},
         1, {-1}, {0}},
        {"a NaN current centre is kept, its code refreshed", 1,
         {inf}, {-inf, 3}, {1, 1},
         {0}, {7},
         0, {0}, {-1}},
        {"a smaller quotient with an equal root does not win", 2,
         {1, 0x1p-26}, {0, 0, 0, 0x1p-26}, {1, 1},
         {-1}, {5},
         1, {0}, {1}},
        {"assignments outside the centres reset their rows", 1,
         {2, 2, 2, 2}, {0, 3}, {0, 1},
         {2, -2, 2147483647, -2147483647 - 1}, {9, 9, 9, 9},
         1, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"an assignment outside the centres, nothing comparable: sign 0", 1,
         {nan, -nan}, {5}, {1},
         {1, 7}, {9, 9},
         1, {-1, -1}, {0, 0}},
    };
    return passes;
}

} // namespace tovrane_test

#endif
