// 32-bit Windows callers built with other compilers guarantee only 4-byte
// stack alignment. Every export is called here from a stack misaligned by
// 4, 8 and 12 bytes and must return what an aligned call returns.
#include "bits.h"
#include "library.h"

#include <cstdint>

using namespace tovrane_test;

// call_misaligned(fn, slots, nslots, misalign): copies nslots 4-byte
// argument slots below a stack pointer that is misalign bytes off a 16-byte
// boundary and calls fn, cdecl. The int result is left in eax, a double in
// st(0): the same code serves both, under two names.
extern "C" int call_misaligned_int(void *fn, const uint32_t *slots, int nslots, int misalign)
    __asm__("tovrane_call_misaligned_int");
extern "C" double call_misaligned_double(void *fn, const uint32_t *slots, int nslots, int misalign)
    __asm__("tovrane_call_misaligned_double");

__asm__(".text\n"
        ".globl tovrane_call_misaligned_int\n"
        ".globl tovrane_call_misaligned_double\n"
        "tovrane_call_misaligned_int:\n"
        "tovrane_call_misaligned_double:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  movl 8(%ebp), %eax\n"  // fn
        "  movl 12(%ebp), %esi\n" // slots
        "  movl 16(%ebp), %ecx\n" // nslots
        "  movl 20(%ebp), %edx\n" // misalign
        "  movl %ecx, %edi\n"
        "  shll $2, %edi\n"
        "  subl %edi, %esp\n"
        "  andl $-16, %esp\n"
        "  movl $16, %edi\n"
        "  subl %edx, %edi\n"
        "  subl %edi, %esp\n"
        "  xorl %edx, %edx\n"
        "1:\n"
        "  cmpl %ecx, %edx\n"
        "  jge 2f\n"
        "  movl (%esi,%edx,4), %edi\n"
        "  movl %edi, (%esp,%edx,4)\n"
        "  incl %edx\n"
        "  jmp 1b\n"
        "2:\n"
        "  call *%eax\n"
        "  leal -8(%ebp), %esp\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebp\n"
        "  ret\n");

namespace {

struct Slots {
    uint32_t v[16];
    int n = 0;
    template <class T> Slots &operator<<(T arg)
    {
        static_assert(sizeof(T) % 4 == 0, "cdecl slots are 4 bytes");
        std::memcpy(&v[n], &arg, sizeof arg);
        n += (int)(sizeof arg / 4);
        return *this;
    }
};

} // namespace

TEST(MisalignedStack, EveryExportComputesAsWhenAligned)
{
    const double x[] = {2, 4, 6, qnan, 1}, y[] = {-1, -2.5, -3, 5, 0.25};
    const double data[] = {1, 1, 4, 4, 1, 2}, cen[] = {3, 3, -2, -2, 1, 2};
    const int active[] = {1, 1, 0};
    const double target[9] = {0, 2, 0.5, 0, 0, 1, 0, 0, 0};
    const double pos0[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const Library &l = lib();

    int ver_want[2] = {0, 0};
    const int ver_ret = l.tovraneversion(2, ver_want);
    double d_want = 0;
    const int code_want = l.sdist(5, x, y, &d_want);
    int assign_want[3] = {-1, 1, 2}, sign_want[3] = {9, 9, 9};
    const int cs_want = l.censearch(3, 3, 2, data, cen, active, assign_want, sign_want);
    const double log_want = l.log1p(2.5);
    double pos_want[9], dx_want[3] = {}, dy_want[3] = {}, dz_want[3] = {};
    std::memcpy(pos_want, pos0, sizeof pos0);
    l.locadj(3, 2, 1.5, target, pos_want, dx_want, dy_want, dz_want, 0.5);

    for (int misalign : {4, 8, 12, 0}) {
        int ver[2] = {0, 0};
        EXPECT_EQ(call_misaligned_int((void *)l.tovraneversion, (Slots() << 2 << ver).v, 2, misalign), ver_ret);
        EXPECT_EQ(ver[0], ver_want[0]);
        EXPECT_EQ(ver[1], ver_want[1]);

        double d = 0;
        Slots s = Slots() << 5 << x << y << &d;
        EXPECT_EQ(call_misaligned_int((void *)l.sdist, s.v, s.n, misalign), code_want) << misalign;
        EXPECT_SAME(d, d_want) << misalign;

        int assign[3] = {-1, 1, 2}, sign[3] = {9, 9, 9};
        s = Slots() << 3 << 3 << 2 << data << cen << active << assign << sign;
        EXPECT_EQ(call_misaligned_int((void *)l.censearch, s.v, s.n, misalign), cs_want) << misalign;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(assign[i], assign_want[i]) << misalign;
            EXPECT_EQ(sign[i], sign_want[i]) << misalign;
        }

        s = Slots() << 2.5;
        EXPECT_SAME(call_misaligned_double((void *)l.log1p, s.v, s.n, misalign), log_want) << misalign;

        double pos[9], dx[3] = {}, dy[3] = {}, dz[3] = {};
        std::memcpy(pos, pos0, sizeof pos0);
        s = Slots() << 3 << 2 << 1.5 << target << pos << dx << dy << dz << 0.5;
        call_misaligned_int((void *)l.locadj, s.v, s.n, misalign);
        for (int i = 0; i < 9; i++)
            EXPECT_SAME(pos[i], pos_want[i]) << misalign << " pos " << i;
        for (int i = 0; i < 3; i++) {
            EXPECT_SAME(dx[i], dx_want[i]) << misalign;
            EXPECT_SAME(dy[i], dy_want[i]) << misalign;
            EXPECT_SAME(dz[i], dz_want[i]) << misalign;
        }
    }
}
