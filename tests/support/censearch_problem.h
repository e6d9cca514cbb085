// censearch_problem.h - a censearch pass's inputs and outcome, run through
// the reference form or a kernel set, for the tests that compare the two.
#ifndef TOVRANE_TESTS_CENSEARCH_PROBLEM_H
#define TOVRANE_TESTS_CENSEARCH_PROBLEM_H

#include "bits.h"
#include "kernels.h"
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tovrane_test {

struct Problem {
    int nrow, ncen, nvar;
    std::vector<double> data, cen;
    std::vector<int> active, assign, sign;
};

struct Outcome {
    int result;
    std::vector<int> assign, sign;
    bool operator==(const Outcome &o) const { return result == o.result && assign == o.assign && sign == o.sign; }
};

// The reference pass, for assignments within -1 .. ncen-1.
inline Outcome reference_pass(const Problem &p)
{
    Outcome o{0, p.assign, p.sign};
    o.result = reference::censearch(p.nrow, p.ncen, p.nvar, p.data.data(), p.cen.data(), p.active.data(),
                                    o.assign.data(), o.sign.data());
    return o;
}

// The pass of one kernel set.
inline Outcome kernel_pass(tovrane::Isa isa, const Problem &p)
{
    Outcome o{0, p.assign, p.sign};
    o.result = tovrane::censearch_with(isa, p.nrow, p.ncen, p.nvar, p.data.data(), p.cen.data(), p.active.data(),
                                       o.assign.data(), o.sign.data());
    return o;
}

// The pass of one kernel set with the rows and the centres copied to
// row_offset and centre_offset doubles past a 64-byte boundary.
inline Outcome kernel_pass_at(tovrane::Isa isa, const Problem &p, int row_offset, int centre_offset)
{
    auto placed = [](std::vector<double> &store, const std::vector<double> &from, int offset) {
        store.assign(from.size() + 16, 0.0);
        const size_t to_boundary = (64 - (size_t)((uintptr_t)store.data() % 64)) % 64 / sizeof(double);
        double *at = store.data() + to_boundary + offset;
        std::copy(from.begin(), from.end(), at);
        return at;
    };
    std::vector<double> rows, centres;
    const double *data = placed(rows, p.data, row_offset), *cen = placed(centres, p.cen, centre_offset);
    Outcome o{0, p.assign, p.sign};
    o.result = tovrane::censearch_with(isa, p.nrow, p.ncen, p.nvar, data, cen, p.active.data(), o.assign.data(),
                                       o.sign.data());
    return o;
}

// Candidates within an ulp or so of the best, in sum and in quotient, whose
// last differing term falls just before a check point (the entries that
// differ: 16 to 16 * max_chunks), with comparable counts that differ by the
// missing entries after it: the early stop's bounds meet the best's sum or
// quotient exactly where they are checked. 2 to max_centres + 1 centres.
inline Problem near_tie_problem(std::mt19937_64 &rng, int max_chunks, int max_centres)
{
    std::normal_distribution<double> noise;
    const int last = 16 * (1 + (int)(rng() % max_chunks));
    const int nvar = last + 3 + (int)(rng() % 40), nrow = 1 + (int)(rng() % 5);
    const int ncen = 2 + (int)(rng() % max_centres);
    Problem p{nrow, ncen, nvar, {}, {}, {}, {}, {}};
    std::vector<double> row(nvar), delta(last);
    for (double &v : row)
        v = noise(rng);
    for (double &d : delta)
        d = noise(rng);
    const double nudges[] = {0.0, 0.0, 0x1p-52, -0x1p-52, 0x1p-45, -0x1p-45, 0x1p-30, -0x1p-30};
    for (int j = 0; j < ncen; j++) {
        const int missing = (int)(rng() % 3); // entries after the last differing one
        const double scale = std::sqrt((double)(nvar - missing) / nvar) * (1 + nudges[rng() % 8]);
        const double s = rng() % 4 ? 1 : -1;
        for (int v = 0; v < nvar; v++)
            p.cen.push_back(v < last ? s * (row[v] + scale * delta[v]) : v < nvar - missing ? s * row[v] : qnan);
        if (rng() % 3 == 0) { // one entry an ulp away
            double &c = p.cen[(size_t)j * nvar + rng() % last];
            c = std::nextafter(c, rng() % 2 ? inf : -inf);
        }
        p.active.push_back(rng() % 8 ? 1 : 0);
    }
    for (int i = 0; i < nrow; i++) {
        for (double v : row)
            p.data.push_back(i % 2 ? -v : v);
        p.assign.push_back((int)(rng() % (ncen + 1)) - 1);
        p.sign.push_back(4);
    }
    return p;
}

} // namespace tovrane_test

#endif
