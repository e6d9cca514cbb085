/*
 * workload_bits - a fixed workload over all three computing entry points,
 * its results hashed bit for bit: the hash must be the same on every
 * platform, compiler and build, and is kept in workload_bits.hash (from the
 * x86-64 build). Inputs come from a fixed integer generator and are exact
 * (no arithmetic of the host's goes into them); a NaN result is hashed as
 * one value. locadj's pairs are all
 * attracting: repulsion goes through the platform's log or atan, which may
 * differ in the last bit from one C library to another.
 * Usage: workload_bits LIBRARY [EXPECTED_HASH]
 */
#include "tovrane.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#  include <windows.h>
static void *open_library(const char *p) { return (void *)LoadLibraryA(p); }
static void *symbol(void *h, const char *n) { return (void *)GetProcAddress((HMODULE)h, n); }
static void loader_reason(char *buf, size_t len) { snprintf(buf, len, "error %lu", (unsigned long)GetLastError()); }
#else
#  include <dlfcn.h>
static void *open_library(const char *p) { return dlopen(p, RTLD_NOW | RTLD_LOCAL); }
static void *symbol(void *h, const char *n) { return dlsym(h, n); }
static void loader_reason(char *buf, size_t len) { snprintf(buf, len, "%s", dlerror()); }
#endif

/* splitmix64: a fixed stream, the same everywhere. */
static uint64_t state = 0x746f7672616e65ULL;
static uint64_t next(void)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
static unsigned below(unsigned n) { return (unsigned)(next() % n); }

static double from_bits(uint64_t u)
{
    double v;
    memcpy(&v, &u, sizeof v);
    return v;
}

/* A value of 52 random bits scaled by a power of two between 2^-58 and
 * 2^-42, so spanning 2^-6 to 2^10 in magnitude, either sign: exact. */
static double value(void)
{
    const int64_t mantissa = (int64_t)(next() >> 11) - ((int64_t)1 << 52);
    return (double)mantissa * from_bits((uint64_t)(1023 - 58 + below(17)) << 52);
}

/* NaNs of several kinds, all missing. */
static double missing(void)
{
    static const uint64_t nans[] = {0x7ff8000000000000ULL, 0xfff8000000000000ULL,
                                    0x7ff8000000000abcULL, 0xfff0000000000001ULL};
    return from_bits(nans[below(4)]);
}

static double entry(unsigned missing_percent, unsigned infinite_percent)
{
    const unsigned r = below(100);
    if (r < missing_percent)
        return missing();
    if (r < missing_percent + infinite_percent)
        return below(2) ? INFINITY : -INFINITY;
    return value();
}

/* FNV-1a over the results, byte by byte from the low end: independent of
 * the platform's byte order. */
static uint64_t hash = 0xcbf29ce484222325ULL;
static void hash_u64(uint64_t v)
{
    for (int i = 0; i < 8; i++) {
        hash = (hash ^ (v & 0xff)) * 0x100000001b3ULL;
        v >>= 8;
    }
}
static void hash_int(int v) { hash_u64((uint64_t)(uint32_t)v); }
/* A NaN result counts as NaN: the sign and payload an invalid operation
 * gives it are the processor's (x86 sets the sign, Arm does not). */
static void hash_double(double v)
{
    uint64_t u = 0x7ff8000000000000ULL;
    if (v == v)
        memcpy(&u, &v, sizeof u);
    hash_u64(u);
}

static sdist_fn lib_sdist;
static censearch_fn lib_censearch;
static locadj_fn lib_locadj;

static void sdist_pairs(void)
{
    enum { pairs = 400, most = 70 };
    double x[most], y[most];
    for (int p = 0; p < pairs; p++) {
        const int n = (int)below(most + 1);
        const unsigned holes = below(4) * 10, infinities = below(8) == 0 ? 2 : 0;
        for (int i = 0; i < n; i++) {
            x[i] = entry(holes, infinities);
            y[i] = below(8) == 0 ? -x[i] : entry(holes, infinities);
        }
        double d = -7.0; /* left as it is when nothing is comparable */
        hash_int(lib_sdist(n, x, y, &d));
        hash_double(d);
    }
}

static void censearch_passes(void)
{
    static const struct { int nrow, ncen, nvar; unsigned holes; } cases[] = {
        {257, 7, 1, 0}, {300, 13, 3, 5}, {400, 9, 17, 10}, {211, 32, 64, 5}, {64, 5, 200, 30}, {97, 40, 8, 60},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        const int nrow = cases[c].nrow, ncen = cases[c].ncen, nvar = cases[c].nvar;
        double *data = malloc(sizeof(double) * (size_t)nrow * (size_t)nvar);
        double *cen = malloc(sizeof(double) * (size_t)ncen * (size_t)nvar);
        int *active = malloc(sizeof(int) * (size_t)ncen);
        int *assign = malloc(sizeof(int) * (size_t)nrow), *sign = malloc(sizeof(int) * (size_t)nrow);
        if (!data || !cen || !active || !assign || !sign) {
            fprintf(stderr, "workload_bits: out of memory\n");
            exit(2);
        }
        for (int i = 0; i < nrow * nvar; i++)
            data[i] = entry(cases[c].holes, 0);
        for (int k = 0; k < ncen; k++) {
            /* Half the centres are rows, some negated: near and flipped matches. */
            const int row = (int)below((unsigned)nrow);
            const int copy = below(2), negate = below(2);
            for (int v = 0; v < nvar; v++) {
                const double e = copy ? data[row * nvar + v] : entry(cases[c].holes, 0);
                cen[k * nvar + v] = negate && !isnan(e) ? -e : e;
            }
            active[k] = below(5) ? (int)below(3) + 1 : 0;
        }
        for (int i = 0; i < nrow; i++) {
            assign[i] = (int)below((unsigned)ncen + 1) - 1;
            sign[i] = (int)below(3) - 1;
        }
        for (int pass = 0; pass < 2; pass++) {
            hash_int(lib_censearch(nrow, ncen, nvar, data, cen, active, assign, sign));
            for (int i = 0; i < nrow; i++) {
                hash_int(assign[i]);
                hash_int(sign[i]);
            }
        }
        free(data); free(cen); free(active); free(assign); free(sign);
    }
}

/* Points on distinct lattice sites with offsets below 1/4, so no two lie
 * closer than 3/4; targets below 1/2, so every pair attracts. */
static void locadj_steps(void)
{
    static const struct { int n, type; double scale, step; } cases[] = {
        {2, 1, 1.0, 0.5}, {3, 2, 0.75, 0.25}, {7, 3, 2.0, 0.125}, {150, 1, 1.0, 0.01},
        {150, 2, 0.5, 0.01}, {150, 0, 3.0, 0.01}, {61, -4, 1.5, 0.03125},
    };
    enum { side = 16, most = 150 };
    static double target[most * most], pos[3 * most], dx[most], dy[most], dz[most];
    static unsigned char taken[side * side * side];
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        const int n = cases[c].n;
        memset(taken, 0, sizeof taken);
        for (int k = 0; k < n; k++) {
            unsigned site;
            do
                site = below(side * side * side);
            while (taken[site]);
            taken[site] = 1;
            const unsigned coords[3] = {site % side, site / side % side, site / (side * side)};
            for (int a = 0; a < 3; a++)
                pos[3 * k + a] = (double)coords[a] + (double)below(1u << 20) * 0x1p-22;
            dx[k] = value(); dy[k] = value(); dz[k] = value();
        }
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                target[i * n + j] = i >= j      ? missing() /* never read */
                                    : below(20) ? (double)below(1u << 30) * 0x1p-31
                                                : missing();
        lib_locadj(n, cases[c].type, cases[c].scale, target, pos, dx, dy, dz, cases[c].step);
        for (int k = 0; k < n; k++) {
            hash_double(dx[k]); hash_double(dy[k]); hash_double(dz[k]);
            hash_double(pos[3 * k]); hash_double(pos[3 * k + 1]); hash_double(pos[3 * k + 2]);
        }
    }
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: workload_bits LIBRARY [EXPECTED_HASH]\n");
        return 2;
    }
    void *lib = open_library(argv[1]);
    if (!lib) {
        char reason[512];
        loader_reason(reason, sizeof reason);
        fprintf(stderr, "workload_bits: cannot load %s: %s\n", argv[1], reason);
        return 2;
    }
    lib_sdist = (sdist_fn)symbol(lib, "sdist");
    lib_censearch = (censearch_fn)symbol(lib, "censearch");
    lib_locadj = (locadj_fn)symbol(lib, "locadj");
    if (!lib_sdist || !lib_censearch || !lib_locadj) {
        fprintf(stderr, "workload_bits: %s lacks an export\n", argv[1]);
        return 2;
    }
    /* Each part's hash too, to tell which one differs. */
    void (*const parts[])(void) = {sdist_pairs, censearch_passes, locadj_steps};
    const char *const names[] = {"sdist", "censearch", "locadj"};
    uint64_t total = 0;
    for (int p = 0; p < 3; p++) {
        hash = 0xcbf29ce484222325ULL;
        parts[p]();
        printf("%s %016llx\n", names[p], (unsigned long long)hash);
        hash_u64(total);
        total = hash;
    }
    hash = total;

    char got[17];
    snprintf(got, sizeof got, "%016llx", (unsigned long long)hash);
    printf("workload hash %s\n", got);
    if (argc == 3 && strcmp(got, argv[2]) != 0) {
        fprintf(stderr, "FAIL: want %s: some result differs in its bits\n", argv[2]);
        return 1;
    }
    return 0;
}
