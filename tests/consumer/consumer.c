/* A host linked at build time against an installed libtovrane. */
#include <tovrane.h>

#include <stdio.h>

int main(void)
{
    int ver[2] = {0, 0};
    const double x[] = {2, 4, 6}, y[] = {-1, -2, -3};
    double d = -1;
    if (tovraneversion(2, ver) != 2 || ver[0] != TOVRANE_VERSION_MAJOR || ver[1] != TOVRANE_VERSION_MINOR) {
        fprintf(stderr, "consumer: unexpected version %d.%d\n", ver[0], ver[1]);
        return 1;
    }
    const int code = sdist(3, x, y, &d);
    printf("consumer: libtovrane %d.%d, sdist = %+d, d = %.17g\n", ver[0], ver[1], code, d);
    return code == -1 && d > 2.16 && d < 2.17 ? 0 : 1;
}
