/* potential_order_host.c LIBRARY - the order of locadj's potential calls, as
 * a host sees it: this program defines log and atan itself, so the library
 * (loaded at run time) binds to them, and each records its argument before
 * calling the C library's own. A repelling pair calls f(T/scale), then
 * f(D/scale); the pairs go in ascending order, (0, 1), (0, 2), ..., (1, 2),
 * ...; the library's log1p passes 1 + x to log. errno is left as the math
 * functions leave it: with scale = -1, type 1 and one repelling pair, log(-2)
 * sets EDOM and then log(0) sets ERANGE, which stays.
 * ELF platforms only: the executable's definitions come first in the lookup.
 */
#define _GNU_SOURCE
#include "tovrane.h"

#include <dlfcn.h>
#include <errno.h>
#if __has_include(<gnu/lib-names.h>)
#  include <gnu/lib-names.h>
#endif
#ifndef LIBM_SO
#  define LIBM_SO "libm.so.6"
#endif
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_CALLS 8192

static struct {
    char fn; /* 'l' log, 'a' atan */
    double x;
} calls[MAX_CALLS];
static int ncalls;
static int failures;

/* The C library's own function of that name. */
static double (*real_function(const char *name))(double)
{
    void *libm = dlopen(LIBM_SO, RTLD_NOW | RTLD_LOCAL);
    double (*f)(double) = libm ? (double (*)(double))dlsym(libm, name) : NULL;
    if (!f) {
        fprintf(stderr, "potential_order_host: no %s in %s: %s\n", name, LIBM_SO, dlerror());
        exit(2);
    }
    return f;
}

static void record(char fn, double x)
{
    if (ncalls < MAX_CALLS) {
        calls[ncalls].fn = fn;
        calls[ncalls].x = x;
    }
    ncalls++;
}

__attribute__((visibility("default"))) double log(double x)
{
    record('l', x);
    return real_function("log")(x);
}

__attribute__((visibility("default"))) double atan(double x)
{
    record('a', x);
    return real_function("atan")(x);
}

static uint64_t bits(double v)
{
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

static void fail(const char *what)
{
    printf("FAIL: %s\n", what);
    failures++;
}

struct wanted {
    int i, j;
    double first, second; /* the arguments of f(T/scale), f(D/scale) */
    int seen;
};

/* The calls of one locadj against the pairs taken as specified from the
 * same inputs, compared as bits. Each repelling pair must call f(T/scale)
 * and then, next, f(D/scale), and no other call may be made; the pairs must
 * come in ascending order of j within a row and of i within a column, and
 * with strict, in the specified order, (0, 1), (0, 2), ..., (1, 2), .... */
static void check_sequence(locadj_fn locadj, const char *name, int n, int type, double scale,
                           const double *target, const double *pos, int strict)
{
    const char fn = type == 1 ? 'l' : 'a';
    static struct wanted want[MAX_CALLS / 2];
    int nwant = 0;
    for (int i = 0; i + 1 < n; i++)
        for (int j = i + 1; j < n; j++) {
            const double t = target[i * n + j];
            const double ex = pos[3 * i] - pos[3 * j], ey = pos[3 * i + 1] - pos[3 * j + 1],
                         ez = pos[3 * i + 2] - pos[3 * j + 2];
            const double d = sqrt((ex * ex + ey * ey) + ez * ez);
            if (t > d && nwant < MAX_CALLS / 2) {
                const double ts = t / scale, ds = d / scale;
                want[nwant++] = (struct wanted){i, j, type == 1 ? 1.0 + ts : ts, type == 1 ? 1.0 + ds : ds, 0};
            }
        }

    double *p = malloc(sizeof(double) * 3 * (size_t)n), *dx = calloc((size_t)n, sizeof(double)),
           *dy = calloc((size_t)n, sizeof(double)), *dz = calloc((size_t)n, sizeof(double));
    memcpy(p, pos, sizeof(double) * 3 * (size_t)n);
    ncalls = 0;
    locadj(n, type, scale, target, p, dx, dy, dz, 1.0);
    const int got = ncalls;
    free(p);
    free(dx);
    free(dy);
    free(dz);

    char what[256];
    if (got != 2 * nwant) {
        snprintf(what, sizeof what, "%s: %d potential calls, want %d", name, got, 2 * nwant);
        fail(what);
        return;
    }
    int *last_j = malloc(sizeof(int) * (size_t)n), *last_i = malloc(sizeof(int) * (size_t)n);
    for (int k = 0; k < n; k++)
        last_j[k] = last_i[k] = -1;
    const char *problem = NULL;
    int c = 0;
    for (; c < got && !problem; c += 2) {
        int w = -1;
        if (calls[c].fn == fn && calls[c + 1].fn == fn) {
            if (strict)
                w = bits(calls[c].x) == bits(want[c / 2].first) && bits(calls[c + 1].x) == bits(want[c / 2].second)
                        ? c / 2 : -1;
            else
                for (int k = 0; k < nwant && w < 0; k++)
                    if (!want[k].seen && bits(calls[c].x) == bits(want[k].first) &&
                        bits(calls[c + 1].x) == bits(want[k].second))
                        w = k;
        }
        if (w < 0) {
            problem = strict ? "not the next pair's f(T/scale), f(D/scale)"
                             : "no repelling pair's f(T/scale), f(D/scale) not yet called";
            break;
        }
        want[w].seen = 1;
        if (want[w].j < last_j[want[w].i] || want[w].i < last_i[want[w].j]) {
            problem = "out of ascending order within its row or column";
            break;
        }
        last_j[want[w].i] = want[w].j;
        last_i[want[w].j] = want[w].i;
    }
    free(last_j);
    free(last_i);
    if (problem) {
        snprintf(what, sizeof what, "%s: calls %d, %d are %s(%.17g), %s(%.17g): %s", name, c, c + 1,
                 calls[c].fn == 'l' ? "log" : "atan", calls[c].x, calls[c + 1].fn == 'l' ? "log" : "atan",
                 calls[c + 1].x, problem);
        fail(what);
        return;
    }
    printf("ok: %s, %d calls%s\n", name, got, strict ? " in the specified order" : "");
}

/* Points k = 0 .. n-1 along a line, a little off it in y and z. */
static void points_on_a_line(int n, double *pos)
{
    for (int k = 0; k < n; k++) {
        pos[3 * k] = k * 0.5;
        pos[3 * k + 1] = (k % 3) * 0.25;
        pos[3 * k + 2] = -(k % 5) * 0.125;
    }
}

/* check_sequence for each potential, in the specified order. */
static void check_every_type(locadj_fn locadj, const char *what, int n, const double *target, const double *pos)
{
    for (int type = 0; type <= 2; type++) {
        char name[96];
        snprintf(name, sizeof name, "%d points, %s, type %d", n, what, type);
        check_sequence(locadj, name, n, type, 1.5, target, pos, 1);
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: potential_order_host LIBRARY\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "potential_order_host: %s\n", dlerror());
        return 2;
    }
    locadj_fn locadj = (locadj_fn)dlsym(lib, "locadj");
    if (!locadj) {
        fprintf(stderr, "potential_order_host: no locadj in %s\n", argv[1]);
        return 2;
    }

    /* Two points, one repelling pair: the two calls and their order. */
    {
        const double target[4] = {0, 2, 0, 0}, pos[6] = {0, 0, 0, 1, 0, 0};
        check_sequence(locadj, "one pair, type 1", 2, 1, 1.0, target, pos, 1);
        check_sequence(locadj, "one pair, type 0", 2, 0, 1.0, target, pos, 1);
        check_sequence(locadj, "one pair, type 2, scale 0.5", 2, 2, 0.5, target, pos, 1);
    }

    /* Points on a line and targets that repel about half the pairs, in
     * every row: more rows than any kernel carries at once and more
     * partners than it takes between potential calls. */
    {
        enum { n = 45 };
        static double target[n * n], pos[3 * n];
        uint32_t state = 12345;
        points_on_a_line(n, pos);
        for (int e = 0; e < n * n; e++) {
            state = state * 1664525u + 1013904223u;
            target[e] = (state >> 8) * (40.0 / 16777216.0);
        }
        check_every_type(locadj, "half the pairs repelling", n, target, pos);
    }

    /* Repelling pairs in a few rows only, the rest attracting: a row that
     * repels alone among its neighbours (5, 17: partners within any block
     * of carried rows and beyond it) and two neighbours that both repel (30,
     * 31), so that a kernel which carries rows must still call row by row. */
    {
        enum { n = 45 };
        static double target[n * n], pos[3 * n];
        points_on_a_line(n, pos);
        for (int e = 0; e < n * n; e++)
            target[e] = 0.01;
        const int rows[] = {5, 17, 30, 31}, partners[] = {1, 2, 3, 7, 12, 25};
        for (int r = 0; r < 4; r++)
            for (int p = 0; p < 6; p++)
                if (rows[r] + partners[p] < n)
                    target[rows[r] * n + rows[r] + partners[p]] = 40.0;
        check_every_type(locadj, "a few repelling rows", n, target, pos);
    }

    /* Rows of one block that repel only partners past it, found after
     * sweeps that attract: 33 and 35 from partner 70 (mid-sweep), 41 at 80
     * and 44 not before 97. */
    {
        enum { n = 100 };
        static double target[n * n], pos[3 * n];
        points_on_a_line(n, pos);
        for (int e = 0; e < n * n; e++)
            target[e] = 0.01;
        const int pairs[][2] = {{33, 70}, {33, 90}, {35, 71}, {41, 80}, {44, 97}};
        for (int p = 0; p < 5; p++)
            target[pairs[p][0] * n + pairs[p][1]] = 80.0;
        check_every_type(locadj, "rows repelling past their block", n, target, pos);
    }

    /* errno as the math functions leave it: log(-2) (EDOM), then log(0)
     * (ERANGE). The reverse order would leave EDOM. */
    {
        const double target[4] = {0, 3, 0, 0};
        double pos[6] = {0, 0, 0, 1, 0, 0}, dx[2] = {0, 0}, dy[2] = {0, 0}, dz[2] = {0, 0};
        errno = 0;
        locadj(2, 1, -1.0, target, pos, dx, dy, dz, 1.0);
        const int e = errno;
        if (e != ERANGE) {
            char what[128];
            snprintf(what, sizeof what, "errno after log(-2), log(0) is %d (%s), want ERANGE", e,
                     e == EDOM ? "EDOM" : strerror(e));
            fail(what);
        } else {
            printf("ok: errno ends at ERANGE\n");
        }
    }

    if (failures)
        printf("%d failure(s)\n", failures);
    return failures ? 1 : 0;
}
