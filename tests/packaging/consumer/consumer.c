/*
 * consumer - a host linked at build time against an installed libtovrane.
 * Its own log1p calls must stay the C library's accurate one; the library's
 * log1p, resolved through a handle, and the locadj it calls must be the
 * library's naive one.
 * Usage: consumer [--expect-displaced]   (the control: linked the wrong way)
 */
#include <tovrane.h>

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#define STRINGIFY(x) #x
#define SONAME(major) "libtovrane.so." STRINGIFY(major)

int main(int argc, char **argv)
{
    const int expect_displaced = argc > 1 && strcmp(argv[1], "--expect-displaced") == 0;
    int fail = 0;
    int ver[2] = {0, 0};
    if (tovraneversion(2, ver) != 2 || ver[0] != TOVRANE_VERSION_MAJOR || ver[1] != TOVRANE_VERSION_MINOR) {
        fprintf(stderr, "consumer: unexpected version %d.%d\n", ver[0], ver[1]);
        return 1;
    }
    const double x[] = {2, 4, 6}, y[] = {-1, -2, -3};
    double d = -1;
    const int code = sdist(3, x, y, &d);
    if (code != -1 || !(d > 2.16 && d < 2.17)) {
        fprintf(stderr, "consumer: sdist = %+d, d = %.17g\n", code, d);
        fail = 1;
    }

    /* The host's own call: accurate log1p(1e-10) = 9.9999999995e-11. */
    volatile double tiny = 1e-10;
    char own[32];
    snprintf(own, sizeof own, "%.11g", log1p(tiny));
    const int displaced = strcmp(own, "9.9999999995e-11") != 0;
    if (displaced != expect_displaced) {
        fprintf(stderr, "consumer: the host's log1p(1e-10) = %s: %s\n", own,
                displaced ? "displaced by the library's" : "not displaced, yet linked the wrong way");
        fail = 1;
    }

    /* The library's own, through its handle, and locadj's potential. */
    void *h = dlopen(SONAME(TOVRANE_VERSION_MAJOR), RTLD_NOW | RTLD_NOLOAD);
    log1p_fn naive = h ? (log1p_fn)dlsym(h, "log1p") : NULL;
    if (!naive || naive(tiny) != 1.000000082690371e-10) {
        fprintf(stderr, "consumer: dlsym(\"log1p\") is not the library's (%s)\n", h ? "wrong value" : dlerror());
        return 1;
    }
    double target[4] = {0, 2, 0, 0}, pos[6] = {0, 0, 0, 1, 0, 0};
    double dx[2] = {0, 0}, dy[2] = {0, 0}, dz[2] = {0, 0};
    locadj(2, 1, 1.0, target, pos, dx, dy, dz, 1.0);
    if (dx[1] != naive(2.0) - naive(1.0)) {
        fprintf(stderr, "consumer: locadj did not use the library's log1p\n");
        fail = 1;
    }
    dlclose(h);
    if (!fail)
        printf("consumer: libtovrane %d.%d, own log1p %s, library's %.16g\n", ver[0], ver[1], own, naive(tiny));
    return fail;
}
