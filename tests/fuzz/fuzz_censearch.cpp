// censearch, through every kernel set, equals the reference; splitting the
// rows across two calls changes nothing; a second pass over its result
// returns 0 and changes nothing. Small shapes take every value from the
// input; large ones (several super-blocks, blocks, chunks and early-stop
// checks, rows past the kept presence words, more than 64 centres) take
// their sizes, rates and seed from it, with rows near the centres so that
// candidates stop early, and converged starts (with many rows a centre,
// rows pruned at their current centres).
#include "fuzz_input.h"
#include "reference.h"
#include "tovrane.h"

#include <random>

namespace {

struct Problem {
    int nrow, ncen, nvar;
    std::vector<double> data, cen;
    std::vector<int> active, assign, sign;
};

Problem small_problem(FuzzInput &in)
{
    Problem p;
    p.nrow = in.in_range(-1, 12), p.ncen = in.in_range(-1, 11), p.nvar = in.in_range(-1, 13);
    const size_t rows = p.nrow > 0 ? p.nrow : 0, cens = p.ncen > 0 ? p.ncen : 0, vars = p.nvar > 0 ? p.nvar : 0;
    p.active.resize(cens), p.assign.resize(rows), p.sign.resize(rows);
    static const int flags[] = {0, 1, 2, -7, 1, 1, 0, 1 << 30};
    for (int &a : p.active)
        a = flags[in.byte() % 8];
    for (int &a : p.assign)
        a = in.in_range(-1, (int)cens - 1);
    for (int &s : p.sign)
        s = in.in_range(-128, 127);
    p.cen = in.values(cens * vars);
    p.data = in.values(rows * vars);
    return p;
}

Problem large_problem(FuzzInput &in)
{
    Problem p;
    // Rows across a chunk (128 entries) and past the kept presence words
    // (1,024 entries) at times; more than 64 centres at times; many rows
    // a centre at times.
    switch (in.byte() % 4) {
    case 0: p.nrow = in.in_range(1, 16), p.ncen = in.in_range(1, 80), p.nvar = in.in_range(120, 140); break;
    case 1: p.nrow = in.in_range(1, 10), p.ncen = in.in_range(1, 70), p.nvar = in.in_range(1000, 1100); break;
    case 2: p.nrow = in.in_range(1, 80), p.ncen = in.in_range(1, 40), p.nvar = in.in_range(1, 300); break;
    default: // many rows a centre: converged passes prune rows at their centres
        p.nrow = in.in_range(100, 400), p.ncen = in.in_range(1, 12), p.nvar = in.in_range(1, 100);
        break;
    }
    const double rates[] = {0.0, 0.0, 0.01, 0.05, 0.2, 0.6};
    const double row_missing = rates[in.byte() % 6], centre_missing = rates[in.byte() % 6];
    const double special = rates[in.byte() % 6] / 10;
    const double ulp_nudge = in.byte() % 2 ? 0.0 : 0x1p-52;
    std::mt19937_64 rng(in.byte() | (uint64_t)in.byte() << 8);
    std::normal_distribution<double> noise;
    std::uniform_real_distribution<double> u(0, 1);
    auto value = [&](double v, double missing) {
        if (u(rng) < missing)
            return (double)NAN;
        if (u(rng) < special)
            return in.value(); // infinities, NaNs, huge and tiny values from the input
        return v;
    };
    std::vector<double> proto((size_t)p.ncen * p.nvar);
    for (double &v : proto)
        v = std::round(noise(rng) * 4) / 2; // halves: exact sums, frequent ties
    for (int i = 0; i < p.nrow; i++) {
        const size_t k = rng() % p.ncen;
        const double s = rng() % 2 ? 1 : -1;
        for (int v = 0; v < p.nvar; v++)
            p.data.push_back(value(s * proto[k * p.nvar + v] + (rng() % 3 ? 0.0 : noise(rng)), row_missing));
        p.assign.push_back((int)(rng() % (p.ncen + 1)) - 1);
        p.sign.push_back(11);
    }
    for (size_t e = 0; e < proto.size(); e++)
        p.cen.push_back(value(proto[e] * (1 + ulp_nudge * (double)(rng() % 3)), centre_missing));
    for (int j = 0; j < p.ncen; j++)
        p.active.push_back(rng() % 7 ? 1 : 0);
    if (in.byte() % 2) // converged: start from the assignment a pass gives
        reference::censearch(p.nrow, p.ncen, p.nvar, p.data.data(), p.cen.data(), p.active.data(), p.assign.data(),
                             p.sign.data());
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzInput in(bytes, size);
    const bool large = in.byte() % 4 == 0;
    Problem p = large ? large_problem(in) : small_problem(in);
    const int nrow = p.nrow, ncen = p.ncen, nvar = p.nvar;
    const size_t rows = nrow > 0 ? nrow : 0, vars = nvar > 0 ? nvar : 0;
    const int cut = rows ? in.in_range(0, (int)rows) : 0;
    const std::vector<double> &data = p.data, &cen = p.cen;
    const std::vector<int> &active = p.active, &assign = p.assign, &sign = p.sign;

    std::vector<int> a_ref = assign, s_ref = sign;
    const int r_ref = reference::censearch(nrow, ncen, nvar, data.data(), cen.data(), active.data(),
                                           a_ref.data(), s_ref.data());

    for (tovrane::Isa isa : kernel_sets()) {
        std::vector<int> a = assign, s = sign;
        const int r = tovrane::censearch_with(isa, nrow, ncen, nvar, data.data(), cen.data(),
                                              active.data(), a.data(), s.data());
        FUZZ_CHECK(r == r_ref && a == a_ref && s == s_ref);
    }

    std::vector<int> a1 = assign, s1 = sign;
    const int r1 = censearch(nrow, ncen, nvar, data.data(), cen.data(), active.data(), a1.data(), s1.data());
    FUZZ_CHECK(r1 == r_ref && a1 == a_ref && s1 == s_ref);

    std::vector<int> a2 = assign, s2 = sign;
    const int head = censearch(cut, ncen, nvar, data.data(), cen.data(), active.data(), a2.data(), s2.data());
    const int tail = censearch((int)rows - cut, ncen, nvar, data.data() + cut * vars, cen.data(),
                               active.data(), a2.data() + cut, s2.data() + cut);
    FUZZ_CHECK((head | tail) == r1 && a2 == a1 && s2 == s1);

    const int again = censearch(nrow, ncen, nvar, data.data(), cen.data(), active.data(), a2.data(), s2.data());
    FUZZ_CHECK(again == 0 && a2 == a1 && s2 == s1);

    // Assignments outside -1 .. ncen-1: those rows are reset, then scanned.
    if (rows && ncen > 0) {
        std::vector<int> out = assign, out_ref = assign, s3 = sign, s3_ref = sign;
        for (size_t i = 0; i < rows; i++)
            if (in.byte() % 3 == 0)
                out[i] = in.byte() % 2 ? ncen + in.in_range(0, 3) : -2 - in.in_range(0, 1 << 20);
        int want = 0;
        for (size_t i = 0; i < rows; i++)
            if (out[i] != assign[i]) {
                out_ref[i] = -1;
                want = 1;
            }
        want |= reference::censearch(nrow, ncen, nvar, data.data(), cen.data(), active.data(), out_ref.data(),
                                     s3_ref.data());
        for (size_t i = 0; i < rows; i++)
            if (out[i] != assign[i] && out_ref[i] == -1)
                s3_ref[i] = 0;
        for (tovrane::Isa isa : kernel_sets()) {
            std::vector<int> a = out, s = s3;
            const int r = tovrane::censearch_with(isa, nrow, ncen, nvar, data.data(), cen.data(), active.data(),
                                                  a.data(), s.data());
            FUZZ_CHECK(r == want && a == out_ref && s == s3_ref);
        }
    }
    return 0;
}
