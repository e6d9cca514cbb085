/*
 * preload_host - a host with its own log1p references bound to the C
 * library's, run plain and with shared objects preloaded:
 *   - its own log1p stays the accurate one (the library must not displace it);
 *   - the library's log1p, resolved through a handle, is the naive one;
 *   - locadj of type 1 uses the library's definition, whatever is preloaded.
 * Usage: preload_host LIBRARY [--foreign-preloaded]
 * With --foreign-preloaded the host's own log1p is the foreign one by
 * design, and only the library's side is checked.
 */
#include "tovrane.h"

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: preload_host LIBRARY [--foreign-preloaded]\n");
        return 2;
    }
    const int foreign = argc == 3 && strcmp(argv[2], "--foreign-preloaded") == 0;
    int fail = 0;
    volatile double tiny = 1e-10;

    /* The host's own call: accurate log1p(1e-10) = 9.9999999995e-11. */
    char own[32];
    snprintf(own, sizeof own, "%.11g", log1p(tiny));
    printf("host log1p(1e-10) = %s\n", own);
    if (!foreign && strcmp(own, "9.9999999995e-11") != 0) {
        fprintf(stderr, "FAIL: the host's log1p was displaced\n");
        fail = 1;
    }

    void *h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "FAIL: %s\n", dlerror());
        return 1;
    }
    log1p_fn naive = (log1p_fn)dlsym(h, "log1p");
    locadj_fn layout = (locadj_fn)dlsym(h, "locadj");
    if (!naive || !layout) {
        fprintf(stderr, "FAIL: missing export\n");
        return 1;
    }
    printf("library log1p(1e-10) = %.16g\n", naive(tiny));
    if (naive(tiny) != 1.000000082690371e-10) {
        fprintf(stderr, "FAIL: dlsym(\"log1p\") is not the library's\n");
        fail = 1;
    }

    /* Two points at distance 1 with target 2: K = log(3) - log(2). */
    double target[4] = {0, 2, 0, 0}, pos[6] = {0, 0, 0, 1, 0, 0};
    double dx[2] = {0, 0}, dy[2] = {0, 0}, dz[2] = {0, 0};
    layout(2, 1, 1.0, target, pos, dx, dy, dz, 1.0);
    const double k = naive(2.0) - naive(1.0);
    printf("locadj type 1: dx[1] = %.17g, want %.17g\n", dx[1], k);
    if (dx[1] != k || dx[0] != -k) {
        fprintf(stderr, "FAIL: locadj did not use the library's log1p\n");
        fail = 1;
    }
    dlclose(h);
    return fail;
}
