// censearch, through every kernel set, equals the straightforward form; splitting the rows across two
// calls changes nothing; a second pass over its result returns 0 and
// changes nothing.
#include "fuzz_input.h"
#include "reference.h"
#include "tovrane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzInput in(bytes, size);
    const int nrow = in.in_range(-1, 12), ncen = in.in_range(-1, 11), nvar = in.in_range(-1, 13);
    const size_t rows = nrow > 0 ? nrow : 0, cens = ncen > 0 ? ncen : 0, vars = nvar > 0 ? nvar : 0;
    const int cut = rows ? in.in_range(0, (int)rows) : 0;

    std::vector<int> active(cens), assign(rows), sign(rows);
    static const int flags[] = {0, 1, 2, -7, 1, 1, 0, 1 << 30};
    for (int &a : active)
        a = flags[in.byte() % 8];
    for (int &a : assign)
        a = in.in_range(-1, (int)cens - 1); // the contract: -1 or a centre index
    for (int &s : sign)
        s = in.in_range(-128, 127);
    const std::vector<double> cen = in.values(cens * vars), data = in.values(rows * vars);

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
    return 0;
}
