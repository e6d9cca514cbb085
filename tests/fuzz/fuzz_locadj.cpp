// locadj, through every kernel set this CPU runs, equals the reference, and never reads the diagonal or
// the lower triangle of target.
#include "fuzz_input.h"
#include "reference.h"
#include "tovrane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzInput in(bytes, size);
    const int small = in.in_range(-1, 14);
    const int n = small + (in.byte() % 8 == 0 ? 64 : 0); // past one chunk at times
    static const int types[] = {1, 2, 0, 3, -1, 1 << 20};
    const int type = types[in.byte() % 6];
    const double scale = in.value(), step = in.value();
    const size_t un = n > 0 ? n : 0;
    const bool coincide = in.byte() & 1;

    std::vector<double> target = in.values(un * un), pos = in.values(3 * un);
    if (coincide && un >= 2)
        for (int c = 0; c < 3; c++)
            pos[3 + c] = pos[c];
    std::vector<double> dx = in.values(un), dy = in.values(un), dz = in.values(un);

    std::vector<double> p_ref = pos, dx_ref = dx, dy_ref = dy, dz_ref = dz;
    reference::locadj(n, type, scale, target.data(), p_ref.data(), dx_ref.data(), dy_ref.data(),
                      dz_ref.data(), step);

    for (tovrane::Isa isa : kernel_sets()) {
        std::vector<double> p = pos, x = dx, y = dy, z = dz;
        tovrane::locadj_with(isa, n, type, scale, target.data(), p.data(), x.data(), y.data(), z.data(), step);
        FUZZ_CHECK(same(p, p_ref) && same(x, dx_ref) && same(y, dy_ref) &&
                   same(z, dz_ref));
    }

    std::vector<double> p1 = pos, dx1 = dx, dy1 = dy, dz1 = dz;
    locadj(n, type, scale, target.data(), p1.data(), dx1.data(), dy1.data(), dz1.data(), step);
    FUZZ_CHECK(same(p1, p_ref) && same(dx1, dx_ref) && same(dy1, dy_ref) &&
               same(dz1, dz_ref));

    // Garbage below and on the diagonal changes nothing.
    for (size_t i = 0; i < un; i++)
        for (size_t j = 0; j <= i; j++)
            target[i * un + j] = in.value();
    std::vector<double> p2 = pos, dx2 = dx, dy2 = dy, dz2 = dz;
    locadj(n, type, scale, target.data(), p2.data(), dx2.data(), dy2.data(), dz2.data(), step);
    FUZZ_CHECK(same(p2, p1) && same(dx2, dx1) && same(dy2, dy1) &&
               same(dz2, dz1));
    return 0;
}
