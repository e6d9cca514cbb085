/*
 * _helper.c - the loops of the Python package that call the library's sdist
 * and censearch once per pair, per row or per block of rows, at C speed.
 *
 * It links nothing of the library: the caller passes the addresses of the
 * loaded library's functions (as ctypes gives them) and buffer objects
 * (numpy arrays), whose element type, contiguity, alignment and length are
 * checked here before anything is read or written, so a wrong call raises
 * instead of crashing.
 *
 * Every function releases the GIL. The ones that take n_threads spread
 * their 4096-row blocks over that many threads (POSIX threads started for
 * the call); every sum is formed sequentially in row order within a block
 * and written per block, so the result does not depend on which thread ran
 * which block. The build passes -ffp-contract=off, so no multiply and add
 * is fused.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
/* Wider forms of a few loops, chosen per call where the CPU has them. */
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define HAVE_AVX2_FORMS 1
#define HAVE_AVX512_FORMS 1
#endif

static int cpu_has_avx2_fma(void)
{
#if defined(HAVE_AVX2_FORMS)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return 0;
#endif
}

static int cpu_has_avx512f(void)
{
#if defined(HAVE_AVX512_FORMS)
    __builtin_cpu_init();
    return cpu_has_avx2_fma() && __builtin_cpu_supports("avx512f");
#else
    return 0;
#endif
}

#define BLOCK_ROWS 4096
/* censearch runs on this many rows of a block at a time, so that the rows
 * are still in cache when their members are added to the centre sums. */
#define SUB_ROWS 256

typedef int (*sdist_fn)(int, const double *, const double *, double *);
typedef int (*censearch_fn)(int, int, int, const double *, const double *, const int *, int *, int *);

/* ---- arguments ---------------------------------------------------------- */

enum kind { F64, I32, I64, I8 };

typedef struct {
    Py_buffer view[12];
    int held;
} buffers;

static void release(buffers *b)
{
    for (int i = 0; i < b->held; i++)
        PyBuffer_Release(&b->view[i]);
    b->held = 0;
}

static int format_is(const Py_buffer *v, enum kind kind)
{
    const char *f = v->format ? v->format : "B";
    if (*f == '@' || *f == '=' || *f == '<')
        f++;
    if (f[0] == '\0' || f[1] != '\0')
        return 0;
    switch (kind) {
    case F64:
        return f[0] == 'd' && v->itemsize == 8;
    case I32:
        return (f[0] == 'i' || f[0] == 'l') && v->itemsize == 4;
    case I64:
        return (f[0] == 'l' || f[0] == 'q') && v->itemsize == 8;
    case I8:
        return (f[0] == 'b' || f[0] == '?' || f[0] == 'B') && v->itemsize == 1;
    }
    return 0;
}

static const char *kind_name(enum kind kind)
{
    return kind == F64 ? "float64" : kind == I32 ? "int32" : kind == I64 ? "int64" : "int8";
}

/* The buffer of obj as a C-contiguous, aligned array of at least need
 * elements of the kind; NULL with an exception set otherwise. Py_None gives
 * a NULL address with no error when optional. */
static void *take(buffers *b, PyObject *obj, enum kind kind, Py_ssize_t need, int writable,
                  const char *name, int optional)
{
    if (optional && obj == Py_None)
        return NULL;
    Py_buffer *v = &b->view[b->held];
    int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    if (PyObject_GetBuffer(obj, v, flags) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s: need a C-contiguous%s %s buffer", name,
                     writable ? ", writable" : "", kind_name(kind));
        return NULL;
    }
    b->held++;
    if (!format_is(v, kind)) {
        PyErr_Format(PyExc_TypeError, "%s: buffer of format '%s', need %s", name,
                     v->format ? v->format : "B", kind_name(kind));
        return NULL;
    }
    if ((uintptr_t)v->buf % (uintptr_t)v->itemsize) {
        PyErr_Format(PyExc_ValueError, "%s: buffer not aligned for %s", name, kind_name(kind));
        return NULL;
    }
    if (need < 0 || v->len / v->itemsize < need) {
        PyErr_Format(PyExc_ValueError, "%s: %zd elements, need %zd", name, v->len / v->itemsize, need);
        return NULL;
    }
    /* A non-NULL address even for an empty buffer: NULL means "absent". */
    return v->buf ? v->buf : (void *)v;
}

static void *function(PyObject *address, const char *name)
{
    void *f = PyLong_AsVoidPtr(address);
    if (f == NULL && !PyErr_Occurred())
        PyErr_Format(PyExc_ValueError, "%s: a null function address", name);
    return f;
}

static int positive_dims(Py_ssize_t n, int p, const char *what)
{
    if (n < 0 || p < 0) {
        PyErr_Format(PyExc_ValueError, "%s: negative size", what);
        return -1;
    }
    return 0;
}

static Py_ssize_t block_count(Py_ssize_t n)
{
    return (n + BLOCK_ROWS - 1) / BLOCK_ROWS;
}

/* ---- threads ------------------------------------------------------------ */

typedef struct {
    void (*work)(void *ctx, Py_ssize_t item);
    void *ctx;
    Py_ssize_t count;
    Py_ssize_t next;
} pool;

static void *pool_worker(void *arg)
{
    pool *q = arg;
    for (;;) {
        Py_ssize_t i = __atomic_fetch_add(&q->next, 1, __ATOMIC_RELAXED);
        if (i >= q->count)
            break;
        q->work(q->ctx, i);
    }
    return NULL;
}

/* work(ctx, i) for every i in [0, count), on up to nthreads threads (this
 * one included), items taken in turn. A thread that cannot be started
 * leaves its share to the others. */
static void run_items(void (*work)(void *, Py_ssize_t), void *ctx, Py_ssize_t count, int nthreads)
{
    pool q = {work, ctx, count, 0};
    if (nthreads > count)
        nthreads = (int)count;
    if (nthreads < 1)
        nthreads = 1;
    pthread_t *threads = nthreads > 1 ? malloc(sizeof(pthread_t) * (size_t)(nthreads - 1)) : NULL;
    int started = 0;
    for (int t = 0; threads && t < nthreads - 1; t++) {
        if (pthread_create(&threads[started], NULL, pool_worker, &q) == 0)
            started++;
    }
    pool_worker(&q);
    for (int t = 0; t < started; t++)
        pthread_join(threads[t], NULL);
    free(threads);
}

/* Work items per block: one (all runs of the block together, rows read
 * once for all of them) while there are at least four blocks per thread;
 * else the runs split into up to that many groups, so that the threads
 * finish at about the same time. Each run's results are formed the same
 * way whichever item holds it. */
static int item_groups(Py_ssize_t blocks, int runs, int nthreads)
{
    if (blocks <= 0 || runs <= 1 || blocks >= 4 * (Py_ssize_t)nthreads)
        return 1;
    Py_ssize_t want = (4 * (Py_ssize_t)nthreads + blocks - 1) / blocks;
    return want < runs ? (int)want : runs;
}

/* ---- pairwise ----------------------------------------------------------- */

/* pairwise(sdist, p, x, lo, hi, y, ny, d, code, upper): for rows i in
 * [lo, hi) of x and every row j of y (j >= i when upper), d[i*ny+j] and
 * code[i*ny+j] receive the distance (NaN for code 0) and the code. */
static PyObject *pairwise(PyObject *self, PyObject *args)
{
    PyObject *fn, *xa, *ya, *da, *ca;
    int p, upper;
    Py_ssize_t lo, hi, ny;
    buffers b = {.held = 0};
    (void)self;
    if (!PyArg_ParseTuple(args, "OiOnnOnOOp", &fn, &p, &xa, &lo, &hi, &ya, &ny, &da, &ca, &upper))
        return NULL;
    sdist_fn sdist = (sdist_fn)function(fn, "sdist");
    if (!sdist)
        return NULL;
    if (p < 0 || lo < 0 || hi < lo || ny < 0)
        return PyErr_Format(PyExc_ValueError, "pairwise: bad range");
    const double *x = take(&b, xa, F64, hi * (Py_ssize_t)p, 0, "x", 0);
    const double *y = x ? take(&b, ya, F64, ny * (Py_ssize_t)p, 0, "y", 0) : NULL;
    double *d = y ? take(&b, da, F64, hi * ny, 1, "d", 0) : NULL;
    int8_t *code = d ? take(&b, ca, I8, hi * ny, 1, "code", 0) : NULL;
    if (!code) {
        release(&b);
        return NULL;
    }
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = lo; i < hi; i++) {
        const double *row = x + (size_t)i * (size_t)p;
        for (Py_ssize_t j = upper ? i : 0; j < ny; j++) {
            double dist = NAN;
            int c = sdist(p, row, y + (size_t)j * (size_t)p, &dist);
            d[(size_t)i * (size_t)ny + (size_t)j] = c ? dist : NAN;
            code[(size_t)i * (size_t)ny + (size_t)j] = (int8_t)c;
        }
    }
    Py_END_ALLOW_THREADS
    release(&b);
    Py_RETURN_NONE;
}

/* mirror(n, d, code, lo, hi): for rows i in [lo, hi) of the n x n matrices,
 * the strict lower triangle becomes a copy of the upper one, in 64 x 64
 * tiles so that the column reads stay in cache. */
static PyObject *mirror(PyObject *self, PyObject *args)
{
    PyObject *da, *ca;
    Py_ssize_t n, lo, hi;
    buffers b = {.held = 0};
    (void)self;
    if (!PyArg_ParseTuple(args, "nOOnn", &n, &da, &ca, &lo, &hi))
        return NULL;
    if (n < 0 || lo < 0 || hi < lo || hi > n)
        return PyErr_Format(PyExc_ValueError, "mirror: bad range");
    double *d = take(&b, da, F64, n * n, 1, "d", 0);
    int8_t *code = d ? take(&b, ca, I8, n * n, 1, "code", 0) : NULL;
    if (!code) {
        release(&b);
        return NULL;
    }
    enum { TILE = 64 };
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i0 = lo; i0 < hi; i0 += TILE) {
        Py_ssize_t i1 = i0 + TILE < hi ? i0 + TILE : hi;
        for (Py_ssize_t j0 = 0; j0 < i1; j0 += TILE) {
            for (Py_ssize_t i = i0; i < i1; i++) {
                Py_ssize_t j1 = j0 + TILE < i ? j0 + TILE : i;
                for (Py_ssize_t j = j0; j < j1; j++) {
                    d[(size_t)i * (size_t)n + (size_t)j] = d[(size_t)j * (size_t)n + (size_t)i];
                    code[(size_t)i * (size_t)n + (size_t)j] = code[(size_t)j * (size_t)n + (size_t)i];
                }
            }
        }
    }
    Py_END_ALLOW_THREADS
    release(&b);
    Py_RETURN_NONE;
}

/* ---- column statistics -------------------------------------------------- */

typedef struct {
    const double *x, *mean;
    Py_ssize_t n;
    int p;
    double *sums, *counts;
} columns_ctx;

static void columns_block(void *arg, Py_ssize_t b)
{
    columns_ctx *c = arg;
    int p = c->p;
    double *sum = c->sums + (size_t)b * (size_t)p, *count = c->counts + (size_t)b * (size_t)p;
    Py_ssize_t lo = b * BLOCK_ROWS, hi = lo + BLOCK_ROWS < c->n ? lo + BLOCK_ROWS : c->n;
    for (int v = 0; v < p; v++)
        sum[v] = count[v] = 0.0;
    for (Py_ssize_t i = lo; i < hi; i++) {
        const double *row = c->x + (size_t)i * (size_t)p;
        for (int v = 0; v < p; v++) {
            if (!isnan(row[v])) {
                double e = c->mean ? (row[v] - c->mean[v]) * (row[v] - c->mean[v]) : row[v];
                sum[v] = sum[v] + e;
                count[v] = count[v] + 1.0;
            }
        }
    }
}

/* column_sums(x, n, p, mean, sums, counts, n_threads): per block b and
 * column v, over the non-missing entries in row order: sums[b][v] is the
 * sum of x (of (x - mean[v])^2 when mean is given), counts[b][v] their
 * number. */
static PyObject *column_sums(PyObject *self, PyObject *args)
{
    PyObject *xa, *ma, *sa, *ca;
    Py_ssize_t n;
    int p, nthreads;
    buffers b = {.held = 0};
    (void)self;
    if (!PyArg_ParseTuple(args, "OniOOOi", &xa, &n, &p, &ma, &sa, &ca, &nthreads))
        return NULL;
    if (positive_dims(n, p, "column_sums") < 0)
        return NULL;
    Py_ssize_t nb = block_count(n);
    columns_ctx c = {NULL, NULL, n, p, NULL, NULL};
    int ok = (c.x = take(&b, xa, F64, n * p, 0, "x", 0)) != NULL;
    if (ok) {
        c.mean = take(&b, ma, F64, p, 0, "mean", 1);
        ok = !PyErr_Occurred();
    }
    ok = ok && (c.sums = take(&b, sa, F64, nb * p, 1, "sums", 0)) != NULL;
    ok = ok && (c.counts = take(&b, ca, F64, nb * p, 1, "counts", 0)) != NULL;
    if (!ok) {
        release(&b);
        return NULL;
    }
    Py_BEGIN_ALLOW_THREADS
    run_items(columns_block, &c, nb, nthreads);
    Py_END_ALLOW_THREADS
    release(&b);
    Py_RETURN_NONE;
}

/* ---- bounds on squared distances --------------------------------------- */

/* Intervals around the d * d that sdist gives for a row against a set of
 * centres or candidates, and the orientation code where it is certain,
 * without calling sdist: the seeding and the assignment pass call sdist
 * or censearch only where these cannot decide.
 *
 * The terms: over the entries J present in both, with missing entries read
 * as 0 (x~, c~), min(D, S) = |x_J|^2 + |c_J|^2 - 2|x~.c~|, where |x_J|^2 is
 * |x~|^2 less the squares at the candidate's missing entries, and |c_J|^2
 * likewise; m = |J| exactly. The dot products are formed for a row against
 * four candidates a vector, in any order, fused or not; only decisions
 * depend on them, never a value that is kept.
 *
 * Why the intervals hold in every rounding mode, with FTZ/DAZ (which map
 * inputs the same way for sdist and here): each operation is within
 * 2u = 2^-52 of its exact result relatively, or 2^-1022 absolutely outside
 * the normal range. The computed expression b is then within
 * (4p + 32) * 2u * (|x~|^2 + |c~|^2) plus (p + 8) * 2^-1020 of the exact
 * min(D, S) (it cancels, so the error is absolute). sdist's in-order sums of
 * terms >= 0 are within (1 +- 2u)^(p+2) of the exact ones, plus p * 2^-1022,
 * and its quotient, root and our square add (1 +- 2u)^4. bound_margin takes
 * each part twice over; the interval's own few operations fit in that.
 *
 * The code: sdist's computed S - D is 4 x~.c~ to within (p + 2) * 2u *
 * 2(|x_J|^2 + |c_J|^2) plus p * 2^-1020, and the computed dot product is
 * within p * 2u * (|x~|^2 + |c~|^2) / 2 plus p * 2^-1022 of x~.c~. Where
 * the dot product is further from 0 than the interval's error term, which
 * is well above both together, S - D has its sign: +1 above, -1 below.
 *
 * Where |x~|^2 + |c~|^2 reaches 2^1020, sdist's sums could overflow, which
 * no relative error covers: no interval is given there. */

enum { BOUND_NONE, BOUND_BEST, BOUND_PORTABLE, BOUND_AVX2 };

#define BOUND_LANES 4
#define BOUND_CHUNK 4 /* groups of four candidates per row sweep (terms_avx2 unrolls it) */
#define BOUND_TILE 32 /* rows a tile: their zero-filled copies (16 KB for p = 64) and a chunk of candidates (8 KB) stay in L1 */
_Static_assert(BOUND_TILE <= 32 && BOUND_TILE % 8 == 0, "a tile's marks are one 32-bit word, whole bytes");

typedef struct {
    const double *ct; /* entry-major: ct[e * stride + lane], missing as 0 */
    const double *cnorm; /* |c~|^2 per lane */
    const int *gstart, *gentry; /* per group, its lanes' missing entries */
    const double *gmask; /* and the lanes missing there: all ones or 0, 4 a entry */
    int stride, groups;
} bound_cands;

/* One row of a tile: x~, 1.0 or 0.0 where present or missing, its missing
 * entries, |x~|^2 and the present count. */
typedef struct {
    const double *xt, *xpresent;
    const int *miss;
    int nmiss;
    double norm, present;
} bound_row;

/* Per lane of a chunk: m, and where m > 0 the interval [lo, hi] that holds
 * the d * d sdist gives (NaN bounds where anything is not finite) and the
 * code's clearance: where the code sdist returns is certain, the computed
 * dot product less its error term, which has the code's sign and is at
 * most |x~.c~| in size (to within its own rounding); else 0.0. */
typedef struct {
    double *lo, *hi, *m, *code; /* each with room for a chunk's lanes */
} bound_terms;

typedef struct {
    double relative, absolute, low, high; /* err = relative * scale + absolute; then * low or * high */
} bound_margin;

static bound_margin bound_margin_for(int p)
{
    double delta = (4.0 * p + 32.0) * 0x1p-52;
    bound_margin m = {(8.0 * p + 64.0) * 0x1p-52, (4.0 * p + 32.0) * 0x1p-1020, 1.0 - delta, 1.0 + delta};
    return m;
}

/* The interval around d * d from the computed expression b, the norms
 * that bound its error and m > 0 (the reciprocal's rounding is within the
 * margin's room), and the certain code from the signed dot product. */
static void bound_interval(double b, double dot, double scale, double m, bound_margin mg, double *lo, double *hi,
                           double *code)
{
    double err = mg.relative * scale + mg.absolute, inv = 1.0 / m;
    double l = (b - err) * mg.low * inv, h = (b + err) * mg.high * inv;
    if (!(fabs(h) < INFINITY) || !(scale < 0x1p1020)) { /* not finite, or sdist's sums could overflow */
        *lo = *hi = NAN;
        *code = 0.0;
        return;
    }
    *lo = l > 0.0 ? l : 0.0;
    *hi = h;
    *code = dot > err ? dot - err : dot < -err ? dot + err : 0.0;
}

static void terms_scalar(const bound_cands *sc, int p, const bound_row *x, int g0, int count, bound_margin mg,
                         bound_terms *out)
{
    for (int l = 0; l < count * BOUND_LANES; l++) {
        int lane = g0 * BOUND_LANES + l, g = lane / BOUND_LANES;
        double dot = 0.0, ccorr = 0.0, xcorr = 0.0, shared = x->present;
        for (int e = 0; e < p; e++)
            dot += x->xt[e] * sc->ct[(size_t)e * sc->stride + lane];
        for (int k = 0; k < x->nmiss; k++) {
            double c = sc->ct[(size_t)x->miss[k] * sc->stride + lane];
            ccorr += c * c;
        }
        for (int k = sc->gstart[g]; k < sc->gstart[g + 1]; k++) {
            if (sc->gmask[(size_t)k * BOUND_LANES + lane % BOUND_LANES] != 0.0) {
                double v = x->xt[sc->gentry[k]];
                xcorr += v * v;
                shared -= x->xpresent[sc->gentry[k]];
            }
        }
        double b = (x->norm - xcorr) + (sc->cnorm[lane] - ccorr) - 2.0 * fabs(dot);
        bound_interval(b, dot, x->norm + sc->cnorm[lane], shared, mg, &out->lo[l], &out->hi[l], &out->code[l]);
        out->m[l] = shared;
    }
}

#if defined(HAVE_AVX2_FORMS)
/* The dot products of a row with two or four groups of lanes, even and
 * odd entries apart (four or eight chains, in registers), out of the
 * registers once at the end. */
__attribute__((target("avx2,fma"))) static void dots_avx2_4(const double *base, size_t stride, const double *xt,
                                                           int p, double *dots)
{
    __m256d e0 = _mm256_setzero_pd(), e1 = e0, e2 = e0, e3 = e0, o0 = e0, o1 = e0, o2 = e0, o3 = e0;
    int e = 0;
    for (; e + 2 <= p; e += 2) {
        __m256d x0 = _mm256_broadcast_sd(xt + e), x1 = _mm256_broadcast_sd(xt + e + 1);
        const double *c0 = base + (size_t)e * stride, *c1 = c0 + stride;
        e0 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(c0), e0);
        e1 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(c0 + 4), e1);
        e2 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(c0 + 8), e2);
        e3 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(c0 + 12), e3);
        o0 = _mm256_fmadd_pd(x1, _mm256_loadu_pd(c1), o0);
        o1 = _mm256_fmadd_pd(x1, _mm256_loadu_pd(c1 + 4), o1);
        o2 = _mm256_fmadd_pd(x1, _mm256_loadu_pd(c1 + 8), o2);
        o3 = _mm256_fmadd_pd(x1, _mm256_loadu_pd(c1 + 12), o3);
    }
    if (e < p) {
        __m256d x0 = _mm256_broadcast_sd(xt + e);
        const double *c0 = base + (size_t)e * stride;
        e0 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(c0), e0);
        e1 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(c0 + 4), e1);
        e2 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(c0 + 8), e2);
        e3 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(c0 + 12), e3);
    }
    _mm256_storeu_pd(dots, _mm256_add_pd(e0, o0));
    _mm256_storeu_pd(dots + 4, _mm256_add_pd(e1, o1));
    _mm256_storeu_pd(dots + 8, _mm256_add_pd(e2, o2));
    _mm256_storeu_pd(dots + 12, _mm256_add_pd(e3, o3));
}

__attribute__((target("avx2,fma"))) static void dots_avx2_2(const double *base, size_t stride, const double *xt,
                                                           int p, double *dots)
{
    /* four entries a step: eight chains, enough to cover the FMA latency */
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
    int e = 0;
    for (; e + 4 <= p; e += 4) {
        const double *r = base + (size_t)e * stride;
        __m256d x0 = _mm256_broadcast_sd(xt + e), x1 = _mm256_broadcast_sd(xt + e + 1);
        __m256d x2 = _mm256_broadcast_sd(xt + e + 2), x3 = _mm256_broadcast_sd(xt + e + 3);
        a0 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(r), a0);
        a1 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(r + 4), a1);
        b0 = _mm256_fmadd_pd(x1, _mm256_loadu_pd(r + stride), b0);
        b1 = _mm256_fmadd_pd(x1, _mm256_loadu_pd(r + stride + 4), b1);
        c0 = _mm256_fmadd_pd(x2, _mm256_loadu_pd(r + 2 * stride), c0);
        c1 = _mm256_fmadd_pd(x2, _mm256_loadu_pd(r + 2 * stride + 4), c1);
        d0 = _mm256_fmadd_pd(x3, _mm256_loadu_pd(r + 3 * stride), d0);
        d1 = _mm256_fmadd_pd(x3, _mm256_loadu_pd(r + 3 * stride + 4), d1);
    }
    for (; e < p; e++) {
        const double *r = base + (size_t)e * stride;
        __m256d x0 = _mm256_broadcast_sd(xt + e);
        a0 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(r), a0);
        a1 = _mm256_fmadd_pd(x0, _mm256_loadu_pd(r + 4), a1);
    }
    _mm256_storeu_pd(dots, _mm256_add_pd(_mm256_add_pd(a0, b0), _mm256_add_pd(c0, d0)));
    _mm256_storeu_pd(dots + 4, _mm256_add_pd(_mm256_add_pd(a1, b1), _mm256_add_pd(c1, d1)));
}

/* The dot products of a row with a chunk's count groups of lanes, and
 * perhaps with the lanes after them up to the next multiple of 2 or 4
 * groups (the candidates are padded for that). */
typedef void (*dots_fn)(const double *base, size_t stride, const double *xt, int p, int count, double *dots);

__attribute__((target("avx2,fma"))) static void dots_avx2(const double *base, size_t stride, const double *xt, int p,
                                                         int count, double *dots)
{
    if (count <= 2)
        dots_avx2_2(base, stride, xt, p, dots);
    else
        dots_avx2_4(base, stride, xt, p, dots);
}

#if defined(HAVE_AVX512_FORMS)
/* dots_avx2 eight lanes a vector: eight chains over four entries a step
 * for four groups, four chains for two. */
__attribute__((target("avx512f"))) static void dots_avx512(const double *base, size_t stride, const double *xt, int p,
                                                          int count, double *dots)
{
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
    int e = 0;
    if (count <= 2) {
        for (; e + 4 <= p; e += 4) {
            const double *r = base + (size_t)e * stride;
            a0 = _mm512_fmadd_pd(_mm512_set1_pd(xt[e]), _mm512_loadu_pd(r), a0);
            b0 = _mm512_fmadd_pd(_mm512_set1_pd(xt[e + 1]), _mm512_loadu_pd(r + stride), b0);
            c0 = _mm512_fmadd_pd(_mm512_set1_pd(xt[e + 2]), _mm512_loadu_pd(r + 2 * stride), c0);
            d0 = _mm512_fmadd_pd(_mm512_set1_pd(xt[e + 3]), _mm512_loadu_pd(r + 3 * stride), d0);
        }
        for (; e < p; e++)
            a0 = _mm512_fmadd_pd(_mm512_set1_pd(xt[e]), _mm512_loadu_pd(base + (size_t)e * stride), a0);
        _mm512_storeu_pd(dots, _mm512_add_pd(_mm512_add_pd(a0, b0), _mm512_add_pd(c0, d0)));
        return;
    }
    for (; e + 4 <= p; e += 4) {
        const double *r = base + (size_t)e * stride;
        const __m512d x0 = _mm512_set1_pd(xt[e]), x1 = _mm512_set1_pd(xt[e + 1]);
        const __m512d x2 = _mm512_set1_pd(xt[e + 2]), x3 = _mm512_set1_pd(xt[e + 3]);
        a0 = _mm512_fmadd_pd(x0, _mm512_loadu_pd(r), a0);
        a1 = _mm512_fmadd_pd(x0, _mm512_loadu_pd(r + 8), a1);
        b0 = _mm512_fmadd_pd(x1, _mm512_loadu_pd(r + stride), b0);
        b1 = _mm512_fmadd_pd(x1, _mm512_loadu_pd(r + stride + 8), b1);
        c0 = _mm512_fmadd_pd(x2, _mm512_loadu_pd(r + 2 * stride), c0);
        c1 = _mm512_fmadd_pd(x2, _mm512_loadu_pd(r + 2 * stride + 8), c1);
        d0 = _mm512_fmadd_pd(x3, _mm512_loadu_pd(r + 3 * stride), d0);
        d1 = _mm512_fmadd_pd(x3, _mm512_loadu_pd(r + 3 * stride + 8), d1);
    }
    for (; e < p; e++) {
        const double *r = base + (size_t)e * stride;
        const __m512d x0 = _mm512_set1_pd(xt[e]);
        a0 = _mm512_fmadd_pd(x0, _mm512_loadu_pd(r), a0);
        a1 = _mm512_fmadd_pd(x0, _mm512_loadu_pd(r + 8), a1);
    }
    _mm512_storeu_pd(dots, _mm512_add_pd(_mm512_add_pd(a0, b0), _mm512_add_pd(c0, d0)));
    _mm512_storeu_pd(dots + 8, _mm512_add_pd(_mm512_add_pd(a1, b1), _mm512_add_pd(c1, d1)));
}
#endif

/* The terms from the dot products, four lanes at a time. */
__attribute__((target("avx2,fma"))) static void terms_from(dots_fn form_dots, const bound_cands *sc, int p,
                                                          const bound_row *x, int g0, int count, bound_margin mg,
                                                          bound_terms *out)
{
    const double *xt = x->xt;
    const size_t stride = (size_t)sc->stride;
    double dots[BOUND_CHUNK * BOUND_LANES];
    form_dots(sc->ct + (size_t)g0 * BOUND_LANES, stride, xt, p, count, dots);
    const __m256d sign = _mm256_set1_pd(-0.0), vx = _mm256_set1_pd(x->norm), two = _mm256_set1_pd(2.0);
    const __m256d rel = _mm256_set1_pd(mg.relative), abs_ = _mm256_set1_pd(mg.absolute), low = _mm256_set1_pd(mg.low),
                  high = _mm256_set1_pd(mg.high), one = _mm256_set1_pd(1.0), inf = _mm256_set1_pd(INFINITY),
                  zero = _mm256_setzero_pd(), nan = _mm256_set1_pd(NAN), huge = _mm256_set1_pd(0x1p1020);
    for (int g = 0; g < count; g++) {
        const int group = g0 + g;
        const __m256d signed_dot = _mm256_loadu_pd(dots + g * BOUND_LANES);
        __m256d dot = _mm256_andnot_pd(sign, signed_dot);
        __m256d ccorr = _mm256_setzero_pd(), xcorr = ccorr, missed = ccorr;
        for (int k = 0; k < x->nmiss; k++) {
            __m256d c = _mm256_loadu_pd(sc->ct + (size_t)x->miss[k] * stride + (size_t)group * BOUND_LANES);
            ccorr = _mm256_fmadd_pd(c, c, ccorr);
        }
        for (int k = sc->gstart[group]; k < sc->gstart[group + 1]; k++) {
            const __m256d mask = _mm256_loadu_pd(sc->gmask + (size_t)k * BOUND_LANES);
            __m256d v = _mm256_and_pd(_mm256_broadcast_sd(xt + sc->gentry[k]), mask);
            xcorr = _mm256_fmadd_pd(v, v, xcorr);
            missed = _mm256_add_pd(missed, _mm256_and_pd(_mm256_broadcast_sd(x->xpresent + sc->gentry[k]), mask));
        }
        __m256d cn = _mm256_loadu_pd(sc->cnorm + (size_t)group * BOUND_LANES);
        __m256d b = _mm256_add_pd(_mm256_sub_pd(vx, xcorr), _mm256_sub_pd(cn, ccorr));
        b = _mm256_sub_pd(b, _mm256_mul_pd(two, dot));
        /* bound_interval, four lanes at a time */
        __m256d m = _mm256_sub_pd(_mm256_set1_pd(x->present), missed), inv = _mm256_div_pd(one, m);
        __m256d err = _mm256_add_pd(_mm256_mul_pd(rel, _mm256_add_pd(vx, cn)), abs_);
        __m256d l = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(b, err), low), inv);
        __m256d h = _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(b, err), high), inv);
        __m256d finite = _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, h), inf, _CMP_LT_OQ),
                                       _mm256_cmp_pd(_mm256_add_pd(vx, cn), huge, _CMP_LT_OQ));
        l = _mm256_blendv_pd(zero, l, _mm256_cmp_pd(l, zero, _CMP_GT_OQ));
        _mm256_storeu_pd(out->lo + g * BOUND_LANES, _mm256_blendv_pd(nan, l, finite));
        _mm256_storeu_pd(out->hi + g * BOUND_LANES, _mm256_blendv_pd(nan, h, finite));
        _mm256_storeu_pd(out->m + g * BOUND_LANES, m);
        __m256d up = _mm256_and_pd(_mm256_cmp_pd(signed_dot, err, _CMP_GT_OQ), _mm256_sub_pd(signed_dot, err));
        __m256d down = _mm256_and_pd(_mm256_cmp_pd(signed_dot, _mm256_xor_pd(err, sign), _CMP_LT_OQ),
                                     _mm256_add_pd(signed_dot, err));
        _mm256_storeu_pd(out->code + g * BOUND_LANES, _mm256_and_pd(_mm256_or_pd(up, down), finite));
    }
}

__attribute__((target("avx2,fma"))) static void terms_avx2(const bound_cands *sc, int p, const bound_row *x, int g0,
                                                          int count, bound_margin mg, bound_terms *out)
{
    terms_from(dots_avx2, sc, p, x, g0, count, mg, out);
}

#if defined(HAVE_AVX512_FORMS)
__attribute__((target("avx2,fma"))) static void terms_avx512(const bound_cands *sc, int p, const bound_row *x, int g0,
                                                            int count, bound_margin mg, bound_terms *out)
{
    terms_from(dots_avx512, sc, p, x, g0, count, mg, out);
}
#endif
#endif

typedef void (*terms_fn)(const bound_cands *, int, const bound_row *, int, int, bound_margin, bound_terms *);

/* A row made ready for the terms: x~, the presence as 1.0 or 0.0, the
 * missing entries in order (*nmiss of them); returns |x~|^2, summed in
 * any order (only the bound depends on it). */
static double prepare_scalar(int p, const double *row, double *x, double *present, int *miss, int *nmiss)
{
    double norm[4] = {0.0, 0.0, 0.0, 0.0};
    int k = 0;
    for (int e = 0; e < p; e++) {
        double v = row[e];
        int here = !isnan(v);
        present[e] = here;
        if (!here)
            miss[k++] = e;
        v = here ? v : 0.0;
        x[e] = v;
        norm[e & 3] += v * v;
    }
    *nmiss = k;
    return (norm[0] + norm[1]) + (norm[2] + norm[3]);
}

#if defined(HAVE_AVX2_FORMS)
__attribute__((target("avx2"))) static double prepare_avx2(int p, const double *row, double *x, double *present,
                                                          int *miss, int *nmiss)
{
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d n0 = _mm256_setzero_pd(), n1 = n0;
    int k = 0, e = 0;
    for (; e + 4 <= p; e += 4) {
        __m256d v = _mm256_loadu_pd(row + e), here = _mm256_cmp_pd(v, v, _CMP_ORD_Q);
        int gone = ~_mm256_movemask_pd(here) & 15;
        for (; gone; gone &= gone - 1)
            miss[k++] = e + __builtin_ctz((unsigned)gone);
        v = _mm256_and_pd(v, here);
        _mm256_storeu_pd(x + e, v);
        _mm256_storeu_pd(present + e, _mm256_and_pd(one, here));
        if (e & 4)
            n1 = _mm256_add_pd(n1, _mm256_mul_pd(v, v));
        else
            n0 = _mm256_add_pd(n0, _mm256_mul_pd(v, v));
    }
    __m256d t = _mm256_add_pd(n0, n1);
    __m128d h = _mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
    int rest = 0;
    double norm = prepare_scalar(p - e, row + e, x + e, present + e, miss + k, &rest);
    for (int q = 0; q < rest; q++)
        miss[k + q] += e;
    *nmiss = k + rest;
    return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h))) + norm;
}
#endif

typedef double (*prepare_fn)(int, const double *, double *, double *, int *, int *);

/* seed_bounds' record of the pairs whose weight needs an sdist call: bit
 * i % 8 of need[rt * stride + i / 8] for candidate rt and row i. It is
 * gathered a tile of rows at a time, one 32-bit word per candidate (bit r
 * for the tile's row r), and stored a tile at a time, since bytes written
 * row by row across the candidates' far-apart rows take L1 lines the bound
 * needs; tiles start at multiples of 32 rows, so no byte is shared. */
static int is_needed(const uint8_t *need, size_t stride, int rt, Py_ssize_t i)
{
    return need[(size_t)rt * stride + (size_t)i / 8] >> (i % 8) & 1;
}

/* The forms of the bound's loops a call runs: the widest the CPU has, the
 * AVX2 ones or the portable ones when asked. The AVX-512 forms differ from
 * the AVX2 ones only in the dot products. */
#if defined(HAVE_AVX2_FORMS)
/* seed_lanes' interval sums, four lanes at a time: each lane's sums still
 * take the rows one at a time in order, and a lane that adds nothing adds
 * +0, which leaves its sum (never -0) as it is. */
__attribute__((target("avx2"))) static void interval_sums_avx2(const bound_terms *t, int count,
                                                              const double *const *dmin_of, Py_ssize_t i, int g0,
                                                              int first, int last, double *lows, double *highs,
                                                              uint32_t *marks, int r)
{
    const __m256d zero = _mm256_setzero_pd(), nan = _mm256_set1_pd(NAN);
    const __m256i below = _mm256_set1_epi64x(first - 1), above = _mm256_set1_epi64x(last);
    for (int g = 0; g < count; g++) {
        const int l0 = (g0 + g) * BOUND_LANES;
        /* lanes from last on may have no dmin: they read the last lane's,
         * which in masks; no scalar stores read back as a vector */
        const double *at[BOUND_LANES];
        for (int l = 0; l < BOUND_LANES; l++)
            at[l] = dmin_of[l0 + l < last ? l0 + l : last - 1] + i;
        const __m256d best = _mm256_set_pd(*at[3], *at[2], *at[1], *at[0]);
        const __m256i lane = _mm256_add_epi64(_mm256_set1_epi64x(l0), _mm256_set_epi64x(3, 2, 1, 0));
        const __m256d in =
            _mm256_castsi256_pd(_mm256_and_si256(_mm256_cmpgt_epi64(lane, below), _mm256_cmpgt_epi64(above, lane)));
        const __m256d dlo = _mm256_loadu_pd(t->lo + g * BOUND_LANES), dhi = _mm256_loadu_pd(t->hi + g * BOUND_LANES);
        const __m256d none = _mm256_cmp_pd(best, best, _CMP_UNORD_Q); /* no comparable centre yet */
        const __m256d comparable = _mm256_cmp_pd(_mm256_loadu_pd(t->m + g * BOUND_LANES), zero, _CMP_GT_OQ);
        __m256d low = _mm256_blendv_pd(best, dlo, _mm256_or_pd(none, _mm256_cmp_pd(dlo, best, _CMP_LT_OQ)));
        __m256d high = _mm256_blendv_pd(best, dhi, _mm256_or_pd(none, _mm256_cmp_pd(dhi, best, _CMP_LT_OQ)));
        const __m256d unbounded = _mm256_cmp_pd(dlo, dlo, _CMP_UNORD_Q);
        low = _mm256_blendv_pd(low, nan, unbounded), high = _mm256_blendv_pd(high, nan, unbounded);
        /* not comparable: dmin, or nothing where dmin is NaN */
        const __m256d kept = _mm256_andnot_pd(none, best);
        low = _mm256_and_pd(_mm256_blendv_pd(kept, low, comparable), in);
        high = _mm256_and_pd(_mm256_blendv_pd(kept, high, comparable), in);
        double *lg = lows + g * BOUND_LANES, *hg = highs + g * BOUND_LANES;
        _mm256_storeu_pd(lg, _mm256_add_pd(_mm256_loadu_pd(lg), low));
        _mm256_storeu_pd(hg, _mm256_add_pd(_mm256_loadu_pd(hg), high));
        if (marks) { /* seed_lanes' test for a call: comparable and not dlo >= dmin */
            const __m256d call = _mm256_and_pd(_mm256_and_pd(comparable, in), _mm256_cmp_pd(dlo, best, _CMP_NGE_UQ));
            const unsigned bits = (unsigned)_mm256_movemask_pd(call);
            for (int l = 0; l < BOUND_LANES; l++)
                marks[g * BOUND_LANES + l] |= (bits >> l & 1u) << r;
        }
    }
}
#endif

/* seed_bounds' sums over a chunk's lanes for row i (those in [first,
 * last) of the lanes from g0 * 4 on; lows and highs from lane g0 * 4). */
typedef void (*interval_sums_fn)(const bound_terms *, int, const double *const *, Py_ssize_t, int, int, int, double *,
                                 double *, uint32_t *, int);

typedef struct {
    terms_fn terms;
    prepare_fn prepare;
    interval_sums_fn interval_sums; /* NULL: seed_lanes */
} bound_forms;

static bound_forms choose_bound_forms(int bound)
{
#if defined(HAVE_AVX2_FORMS)
#if defined(HAVE_AVX512_FORMS)
    if (bound == BOUND_BEST && cpu_has_avx512f())
        return (bound_forms){terms_avx512, prepare_avx2, interval_sums_avx2};
#endif
    if ((bound == BOUND_BEST || bound == BOUND_AVX2) && cpu_has_avx2_fma())
        return (bound_forms){terms_avx2, prepare_avx2, interval_sums_avx2};
#endif
    return (bound_forms){terms_scalar, prepare_scalar, NULL};
}

/* The candidates laid out for the bound; 0 when out of memory (the plain
 * form then runs). */
static int bound_cands_build(bound_cands *sc, const double *cands, int count, int p)
{
    int groups = (count + BOUND_LANES - 1) / BOUND_LANES;
    int padded = groups + BOUND_CHUNK; /* a chunk may start at any group and is read whole */
    size_t stride = (size_t)padded * BOUND_LANES, nmiss = 0;
    for (size_t k = 0; k < (size_t)count * (size_t)p; k++)
        nmiss += isnan(cands[k]) != 0;
    double *ct = calloc(stride * (size_t)p + 1, sizeof(double));
    double *cnorm = calloc(stride, sizeof(double));
    int *gstart = calloc((size_t)groups + 1, sizeof(int));
    int *gentry = malloc(sizeof(int) * (nmiss + 1));
    double *gmask = calloc((nmiss + 1) * BOUND_LANES, sizeof(double));
    if (!ct || !cnorm || !gstart || !gentry || !gmask) {
        free(ct), free(cnorm), free(gstart), free(gentry), free(gmask);
        return 0;
    }
    uint64_t all_ones = ~(uint64_t)0;
    int k = 0;
    for (int g = 0; g < groups; g++) {
        gstart[g] = k;
        for (int e = 0; e < p; e++) {
            int any = 0;
            for (int l = 0; l < BOUND_LANES; l++) {
                int j = g * BOUND_LANES + l;
                if (j < count && isnan(cands[(size_t)j * p + e])) {
                    if (!any)
                        gentry[k] = e;
                    memcpy(&gmask[(size_t)k * BOUND_LANES + l], &all_ones, sizeof all_ones);
                    any = 1;
                }
            }
            k += any;
        }
    }
    gstart[groups] = k;
    for (int j = 0; j < count; j++) {
        double norm = 0.0;
        for (int e = 0; e < p; e++) {
            double v = cands[(size_t)j * p + e];
            v = isnan(v) ? 0.0 : v;
            ct[(size_t)e * stride + j] = v;
            norm += v * v;
        }
        cnorm[j] = norm;
    }
    sc->ct = ct, sc->cnorm = cnorm, sc->gstart = gstart, sc->gentry = gentry, sc->gmask = gmask;
    sc->stride = (int)stride, sc->groups = groups;
    return 1;
}

static void bound_cands_free(bound_cands *sc)
{
    free((void *)sc->ct), free((void *)sc->cnorm), free((void *)sc->gstart), free((void *)sc->gentry),
        free((void *)sc->gmask);
}

/* ---- the assignment pass with the centre sums --------------------------- */

typedef struct {
    censearch_fn censearch;
    const double *x, *cen, *weight;
    Py_ssize_t n;
    int p, k, runs;
    const int8_t *mode;
    const int *active;
    const int *going; /* the runs whose mode is not 0, ngoing of them, in groups */
    int ngoing, groups;
    int32_t *assign, *sign;
    double *sums, *wsums;
    int64_t *members;
    int8_t *changed;
    int bound; /* BOUND_NONE: censearch for every row */
    bound_cands sc; /* the going runs' centres, run q's centre j at lane q * k + j */
    long long searched; /* rows given to censearch, summed over the threads */
    /* Bounds carried from one sweep to the next (carry_holds), or NULL:
     * per run and row U, L, T, N (U NaN: none); per going run q and centre
     * j how far it moved since the last sweep (+inf: not known) and the
     * most any other centre of the run moved; per going run whether every
     * centre entry is present. */
    double *carry;
    const double *moved, *moved_other;
    const int8_t *whole;
    int carry_stale; /* carry given but not used: every row drops its bounds */
    long long carried; /* rows the carried bounds decided, summed over the threads */
} pass_ctx;

#define CARRY_EPS 0x1p-48
#define CARRY_TINY 0x1p-490

/* For each going run q: whether every entry of its centres is present, how
 * far each centre moved from prev (the centres of the run's last sweep),
 * rounded up, +inf without prev or where either lacks an entry, and the
 * most any other centre of the run moved. */
static void centre_moves(const pass_ctx *c, const double *prev, double *moved, int8_t *whole)
{
    const int k = c->k, p = c->p;
    const size_t kp = (size_t)k * (size_t)p;
    double *other = moved + (size_t)c->ngoing * (size_t)k;
    for (int q = 0; q < c->ngoing; q++) {
        const double *cur = c->cen + (size_t)c->going[q] * kp;
        const double *before = prev ? prev + (size_t)c->going[q] * kp : NULL;
        int all = 1;
        for (size_t e = 0; e < kp; e++)
            all &= !isnan(cur[e]);
        whole[q] = (int8_t)all;
        for (int j = 0; j < k; j++) {
            double sum = 0.0;
            for (int e = 0; before && e < p; e++) {
                double d = cur[(size_t)j * p + e] - before[(size_t)j * p + e];
                sum += d * d;
            }
            moved[q * k + j] = before && all && !isnan(sum) ? sqrt(sum * (1.0 + (p + 4.0) * 0x1p-52)) * (1.0 + CARRY_EPS)
                                                           : INFINITY;
        }
        for (int j = 0; j < k; j++) {
            double most = 0.0;
            for (int i = 0; i < k; i++)
                if (i != j && !(moved[q * k + i] <= most))
                    most = moved[q * k + i];
            other[q * k + j] = most;
        }
    }
}

/* Bounds a row carries between sweeps, for runs whose centres have every
 * entry. With F_j = |x - s c_j| over the row's present entries J, for the
 * better sign s (the distance sdist stores is F_j / sqrt(m) to within
 * its error), the row carries U >= F_a for its centre a, L <= F_j for
 * every other centre, T <= |x~.c~_a| and N >= |x~|. When the centres move
 * by at most delta_j (over every entry, so over J), the triangle
 * inequality for either sign gives F_a <= U + delta_a and F_j >= L -
 * max_other delta_j, and the dot product moves by at most N * delta_a.
 * Where the moved bounds still put a strictly nearer than every other
 * centre in sdist's stored distances, with sdist's error (relative eta as
 * in bound_margin, absolute below 2^-500 in the distance) on both sides,
 * and T still clears the code's error term, the row keeps its centre and
 * code, as censearch would find. Each operation here rounds the bounds
 * outwards by a factor 1 +- 2^-48, far above any rounding mode's error. */

static int carry_holds(double *st, double moved, double moved_other, double cnorm, double tiny, bound_margin mg)
{
    const double u = (st[0] + moved) * (1.0 + CARRY_EPS), l = (st[1] - moved_other) * (1.0 - CARRY_EPS);
    const double t = (st[2] - st[3] * moved * (1.0 + CARRY_EPS)) * (1.0 - CARRY_EPS);
    const double err = mg.relative * (st[3] * st[3] + cnorm) * (1.0 + CARRY_EPS) + mg.absolute;
    if (!(u * mg.high + tiny < l * mg.low - tiny) || !(t > err))
        return 0;
    st[0] = u, st[1] = l, st[2] = t;
    return 1;
}

/* The bounds of a row that the intervals decided for centre a (m is the
 * same for every centre of the run, as each has every entry): from d * d
 * <= hi to F_a <= (d + 2^-500) * sqrt(m) / (1 - eta), and likewise below. */
static void carry_start(double *st, const double *lo, const double *hi, const double *m, const double *code, int k,
                        int a, double norm, int p, double tiny, bound_margin mg)
{
    const double sm = sqrt(m[a]);
    double least = INFINITY; /* the bound rises with lo */
    for (int j = 0; j < k; j++)
        if (j != a && lo[j] < least)
            least = lo[j];
    st[0] = (sqrt(hi[a]) * sm * (1.0 + 2.0 * CARRY_EPS) + tiny) / mg.low * (1.0 + CARRY_EPS);
    st[1] = (sqrt(least) * sm * (1.0 - 2.0 * CARRY_EPS) - tiny) / mg.high * (1.0 - CARRY_EPS);
    st[2] = fabs(code[a]) * (1.0 - CARRY_EPS);
    st[3] = sqrt(norm * (1.0 + (p + 4.0) * 0x1p-52)) * (1.0 + CARRY_EPS);
}

#define UNDECIDED (-2)

/* The centre and code that censearch gives a row when every centre is
 * active, where the intervals prove them: every centre comparable, one
 * centre's upper end below every other centre's lower end, and its code
 * certain. That centre is then strictly nearer than every other in sdist's
 * stored distances (d * d rises with d), so the scan ends at it whatever
 * the row held on entry: a current centre is kept only while no centre is
 * strictly nearer, and a row without one takes its first comparable
 * candidate and then only strictly nearer ones. No distance is NaN, as the
 * intervals are finite. Returns 0 where they prove nothing. */
static int proven_nearest(const double *lo, const double *hi, const double *m, const double *code, int k,
                          int32_t *assign, int32_t *sign)
{
    int best = 0;
    for (int j = 0; j < k; j++) {
        if (!(m[j] > 0.0) || isnan(lo[j]))
            return 0;
        if (hi[j] < hi[best])
            best = j;
    }
    for (int j = 0; j < k; j++)
        if (j != best && !(hi[best] < lo[j]))
            return 0;
    if (code[best] == 0.0)
        return 0;
    *assign = best;
    *sign = code[best] > 0.0 ? 1 : -1;
    return 1;
}

/* Scratch of one work item for the bound: a tile's rows made ready, their
 * lanes' terms, and per going run of the item the rows' proven centres and
 * codes (UNDECIDED where censearch must run). */
typedef struct {
    double *xt, *lo, *hi, *m, *code;
    int *xmiss;
    int32_t *assign, *sign;
    int g_first, width; /* the item's first group and its lanes per row */
} pass_scratch;

static int pass_scratch_init(pass_scratch *s, const pass_ctx *c, int first, int last)
{
    const int k = c->k;
    s->g_first = first * k / BOUND_LANES;
    s->width = ((last * k - 1) / BOUND_LANES + 1 - s->g_first) * BOUND_LANES;
    const size_t lanes = (size_t)BOUND_TILE * (size_t)s->width, tile = (size_t)BOUND_TILE * ((size_t)c->p + 1);
    s->xt = malloc(sizeof(double) * (2 * tile + 4 * lanes));
    s->xmiss = malloc(sizeof(int) * tile);
    s->assign = malloc(sizeof(int32_t) * 2 * (size_t)SUB_ROWS * (size_t)(last - first));
    if (!s->xt || !s->xmiss || !s->assign) {
        free(s->xt), free(s->xmiss), free(s->assign);
        return 0;
    }
    s->lo = s->xt + 2 * tile, s->hi = s->lo + lanes, s->m = s->hi + lanes, s->code = s->m + lanes;
    s->sign = s->assign + (size_t)SUB_ROWS * (size_t)(last - first);
    return 1;
}

static void pass_scratch_free(pass_scratch *s)
{
    free(s->xt), free(s->xmiss), free(s->assign);
}

/* For rows [s0, s0 + rows) and the going runs [first, last): the proven
 * centres and codes into s->assign and s->sign (run q - first at
 * SUB_ROWS * (q - first)), from the carried bounds where they hold, else
 * from the intervals, which then start the carried bounds afresh. A tile
 * of the rows that need the intervals against a chunk of centres at a
 * time, as in the seeding. */
static int decide_rows(const pass_ctx *c, const bound_forms *forms, pass_scratch *s, Py_ssize_t s0, int rows,
                       int first, int last)
{
    const int p = c->p, k = c->k, w = s->width;
    const bound_margin mg = bound_margin_for(p);
    const int g_last = s->g_first + w / BOUND_LANES;
    const double tiny = CARRY_TINY * sqrt((double)p) * (1.0 + CARRY_EPS); /* 2^-490 * sqrt(m), m <= p */
    double *carry = c->carry_stale ? NULL : c->carry;
    int need[SUB_ROWS], count_need = 0;
    for (int i = 0; i < rows; i++) {
        int needed = 0;
        for (int q = first; q < last; q++) {
            const size_t row = (size_t)c->going[q] * (size_t)c->n + (size_t)(s0 + i);
            const size_t at = (size_t)SUB_ROWS * (size_t)(q - first) + (size_t)i;
            double *st = carry ? carry + 4 * row : NULL;
            const int a = c->assign[row];
            if (st && a >= 0 && !isnan(st[0]) &&
                carry_holds(st, c->moved[q * k + a], c->moved_other[q * k + a], c->sc.cnorm[q * k + a], tiny, mg)) {
                s->assign[at] = a, s->sign[at] = c->sign[row];
                continue;
            }
            s->assign[at] = UNDECIDED;
            needed = 1;
        }
        if (needed)
            need[count_need++] = i;
    }
    int carried = rows * (last - first);
    for (int t0 = 0; t0 < count_need; t0 += BOUND_TILE) {
        const int count_rows = count_need - t0 < BOUND_TILE ? count_need - t0 : BOUND_TILE;
        bound_row tile[BOUND_TILE];
        for (int r = 0; r < count_rows; r++) {
            double *x = s->xt + 2 * (size_t)r * (size_t)p;
            int *miss = s->xmiss + (size_t)r * (size_t)p, nmiss = 0;
            const double *row = c->x + (size_t)(s0 + need[t0 + r]) * (size_t)p;
            const double norm = forms->prepare(p, row, x, x + p, miss, &nmiss);
            tile[r] = (bound_row){x, x + p, miss, nmiss, norm, (double)(p - nmiss)};
        }
        for (int g0 = s->g_first; g0 < g_last; g0 += BOUND_CHUNK) {
            const int count = g_last - g0 < BOUND_CHUNK ? g_last - g0 : BOUND_CHUNK;
            const size_t at = (size_t)(g0 - s->g_first) * BOUND_LANES, lanes = (size_t)count * BOUND_LANES;
            for (int r = 0; r < count_rows; r++) {
                const size_t row = (size_t)r * (size_t)w + at;
                bound_terms t = {s->lo + row, s->hi + row, s->m + row, s->code + row};
                if (tile[r].present > 0.0)
                    forms->terms(&c->sc, p, &tile[r], g0, count, mg, &t);
                else /* nothing present: nothing comparable */
                    memset(t.m, 0, sizeof(double) * lanes);
            }
        }
        for (int r = 0; r < count_rows; r++) {
            const int i = need[t0 + r];
            for (int q = first; q < last; q++) {
                const size_t at = (size_t)SUB_ROWS * (size_t)(q - first) + (size_t)i;
                if (s->assign[at] != UNDECIDED) /* the carried bounds held */
                    continue;
                carried--;
                const size_t lane = (size_t)r * (size_t)w + (size_t)(q * k - s->g_first * BOUND_LANES);
                const size_t row = (size_t)c->going[q] * (size_t)c->n + (size_t)(s0 + i);
                double *st = carry ? carry + 4 * row : NULL;
                const int proven = proven_nearest(s->lo + lane, s->hi + lane, s->m + lane, s->code + lane, k,
                                                  &s->assign[at], &s->sign[at]);
                if (!proven)
                    s->assign[at] = UNDECIDED;
                if (st && proven && c->whole[q])
                    carry_start(st, s->lo + lane, s->hi + lane, s->m + lane, s->code + lane, k, s->assign[at],
                                tile[r].norm, p, tiny, mg);
                else if (st)
                    st[0] = NAN;
            }
        }
    }
    return carried;
}

/* censearch on the rows the bound left undecided, in runs of consecutive
 * rows (rows are independent, so this is the pass over all of them), and
 * the proven centres and codes written for the others. Returns the rows
 * searched. */
static int search_undecided(const pass_ctx *c, const double *x, int rows, const double *cen, const int32_t *dassign,
                            const int32_t *dsign, int32_t *assign, int32_t *sign)
{
    const int p = c->p, k = c->k;
    int searched = 0;
    for (int i = 0; i < rows;) {
        if (dassign[i] != UNDECIDED) {
            assign[i] = dassign[i], sign[i] = dsign[i];
            i++;
            continue;
        }
        int j = i + 1;
        while (j < rows && dassign[j] == UNDECIDED)
            j++;
        c->censearch(j - i, k, p, x + (size_t)i * (size_t)p, cen, c->active, assign + i, sign + i);
        searched += j - i;
        i = j;
    }
    return searched;
}

/* sum[v] += sw * row[v] and wsum[v] += w for every entry v of row that is
 * not missing. SSE2 does two entries at a time: the term of a missing entry
 * is formed too and then zeroed by an ordered-compare mask, and adding that
 * +0 leaves the sum's bits alone (a sum that starts at +0 is never -0). */
static void add_member(int p, const double *row, double sw, double w, double *sum, double *wsum)
{
    int v = 0;
#if defined(__SSE2__)
    const __m128d vsw = _mm_set1_pd(sw), vw = _mm_set1_pd(w);
    for (; v + 2 <= p; v += 2) {
        __m128d e = _mm_loadu_pd(row + v);
        __m128d keep = _mm_cmpord_pd(e, e);
        __m128d term = _mm_and_pd(_mm_mul_pd(e, vsw), keep);
        _mm_storeu_pd(sum + v, _mm_add_pd(_mm_loadu_pd(sum + v), term));
        _mm_storeu_pd(wsum + v, _mm_add_pd(_mm_loadu_pd(wsum + v), _mm_and_pd(vw, keep)));
    }
#endif
    for (; v < p; v++) {
        if (!isnan(row[v])) {
            sum[v] = sum[v] + row[v] * sw;
            wsum[v] = wsum[v] + w;
        }
    }
}

#if defined(HAVE_AVX2_FORMS)
/* add_member four entries at a time: the same operations per entry. */
__attribute__((target("avx2"))) static void add_member_avx2(int p, const double *row, double sw, double w,
                                                           double *sum, double *wsum)
{
    int v = 0;
    const __m256d vsw = _mm256_set1_pd(sw), vw = _mm256_set1_pd(w);
    for (; v + 4 <= p; v += 4) {
        __m256d e = _mm256_loadu_pd(row + v);
        __m256d keep = _mm256_cmp_pd(e, e, _CMP_ORD_Q);
        __m256d term = _mm256_and_pd(_mm256_mul_pd(e, vsw), keep);
        _mm256_storeu_pd(sum + v, _mm256_add_pd(_mm256_loadu_pd(sum + v), term));
        _mm256_storeu_pd(wsum + v, _mm256_add_pd(_mm256_loadu_pd(wsum + v), _mm256_and_pd(vw, keep)));
    }
    add_member(p - v, row + v, sw, w, sum + v, wsum + v);
}
#endif

#if defined(HAVE_AVX512_FORMS)
/* add_member eight entries at a time, a missing entry's lane masked out of
 * the adds; whole-vector stores, which the next member's loads of the same
 * sums can take straight from the store (masked stores are not forwarded). */
__attribute__((target("avx512f"))) static void add_member_avx512(int p, const double *row, double sw, double w,
                                                                double *sum, double *wsum)
{
    const __m512d vsw = _mm512_set1_pd(sw), vw = _mm512_set1_pd(w);
    int v = 0;
    for (; v + 8 <= p; v += 8) {
        const __m512d e = _mm512_loadu_pd(row + v);
        const __mmask8 keep = _mm512_cmp_pd_mask(e, e, _CMP_ORD_Q);
        const __m512d s = _mm512_loadu_pd(sum + v), ws = _mm512_loadu_pd(wsum + v);
        _mm512_storeu_pd(sum + v, _mm512_mask_add_pd(s, keep, s, _mm512_mul_pd(e, vsw)));
        _mm512_storeu_pd(wsum + v, _mm512_mask_add_pd(ws, keep, ws, vw));
    }
    add_member(p - v, row + v, sw, w, sum + v, wsum + v);
}
#endif

typedef void (*add_member_fn)(int, const double *, double, double, double *, double *);

/* The widest form, or as the bound code asks (the tests run each): 2 the
 * portable one, 3 the AVX2 one. */
static add_member_fn choose_add_member(int bound)
{
    if (bound == BOUND_PORTABLE)
        return add_member;
#if defined(HAVE_AVX512_FORMS)
    if (bound != BOUND_AVX2 && cpu_has_avx512f())
        return add_member_avx512;
#endif
#if defined(HAVE_AVX2_FORMS)
    if (cpu_has_avx2_fma())
        return add_member_avx2;
#endif
    return add_member;
}

/* One work item: one block for one group of the runs still going. */
static void pass_block(void *arg, Py_ssize_t item)
{
    pass_ctx *c = arg;
    const int p = c->p, k = c->k, runs = c->runs;
    const size_t kp = (size_t)k * (size_t)p;
    Py_ssize_t b = item / c->groups;
    int g = (int)(item % c->groups);
    int first = (int)((long long)c->ngoing * g / c->groups), last = (int)((long long)c->ngoing * (g + 1) / c->groups);
    Py_ssize_t lo = b * BLOCK_ROWS, hi = lo + BLOCK_ROWS < c->n ? lo + BLOCK_ROWS : c->n;
    double *sums = c->sums + (size_t)b * (size_t)runs * kp;
    double *wsums = c->wsums + (size_t)b * (size_t)runs * kp;
    int64_t *members = c->members + (size_t)b * (size_t)runs * (size_t)k;
    int8_t *changed = c->changed + (size_t)b * (size_t)runs;
    if (g == 0) /* the runs not going report nothing */
        for (int r = 0; r < runs; r++)
            if (!c->mode[r]) {
                memset(sums + (size_t)r * kp, 0, sizeof(double) * kp);
                memset(wsums + (size_t)r * kp, 0, sizeof(double) * kp);
                memset(members + (size_t)r * (size_t)k, 0, sizeof(int64_t) * (size_t)k);
                changed[r] = 0;
            }
    for (int q = first; q < last; q++) {
        int r = c->going[q];
        memset(sums + (size_t)r * kp, 0, sizeof(double) * kp);
        memset(wsums + (size_t)r * kp, 0, sizeof(double) * kp);
        memset(members + (size_t)r * (size_t)k, 0, sizeof(int64_t) * (size_t)k);
        changed[r] = 0;
    }
    int32_t before_assign[SUB_ROWS], before_sign[SUB_ROWS];
    const add_member_fn add_member_of = choose_add_member(c->bound);
    pass_scratch scratch = {0};
    const int bounded = c->bound && first < last && pass_scratch_init(&scratch, c, first, last);
    if (c->carry && (!bounded || c->carry_stale))
        for (int q = first; q < last; q++)
            for (Py_ssize_t i = lo; i < hi; i++)
                c->carry[4 * ((size_t)c->going[q] * (size_t)c->n + (size_t)i)] = NAN;
    const bound_forms forms = choose_bound_forms(c->bound);
    long long searched = 0, carried = 0;
    for (Py_ssize_t s0 = lo; s0 < hi; s0 += SUB_ROWS) {
        int m = (int)(s0 + SUB_ROWS < hi ? SUB_ROWS : hi - s0);
        const double *x = c->x + (size_t)s0 * (size_t)p;
        if (bounded)
            carried += decide_rows(c, &forms, &scratch, s0, m, first, last);
        for (int q = first; q < last; q++) {
            int r = c->going[q];
            int32_t *assign = c->assign + (size_t)r * (size_t)c->n + (size_t)s0;
            int32_t *sign = c->sign + (size_t)r * (size_t)c->n + (size_t)s0;
            const double *cen = c->cen + (size_t)r * kp;
            memcpy(before_assign, assign, sizeof(int32_t) * (size_t)m);
            memcpy(before_sign, sign, sizeof(int32_t) * (size_t)m);
            if (bounded) {
                const size_t at = (size_t)SUB_ROWS * (size_t)(q - first);
                searched += search_undecided(c, x, m, cen, scratch.assign + at, scratch.sign + at, assign, sign);
            } else {
                c->censearch(m, k, p, x, cen, c->active, assign, sign);
                searched += m;
            }
            if (memcmp(before_assign, assign, sizeof(int32_t) * (size_t)m) ||
                memcmp(before_sign, sign, sizeof(int32_t) * (size_t)m))
                changed[r] = 1;
            if (c->mode[r] != 1)
                continue;
            /* Each member's sign-aligned, weighted entries into its
             * centre's sums, in row order. A row of weight 0 would add
             * only zeros, so it is passed over. */
            double *rsums = sums + (size_t)r * kp, *rwsums = wsums + (size_t)r * kp;
            int64_t *rmembers = members + (size_t)r * (size_t)k;
            for (int i = 0; i < m; i++) {
                int a = assign[i];
                double w = c->weight ? c->weight[s0 + i] : 1.0;
                if (a < 0 || !(w > 0.0))
                    continue;
                rmembers[a]++;
                const double *row = x + (size_t)i * (size_t)p;
                double sw = (double)sign[i] * w;
                double *sum = rsums + (size_t)a * (size_t)p, *wsum = rwsums + (size_t)a * (size_t)p;
                add_member_of(p, row, sw, w, sum, wsum);
            }
        }
    }
    if (bounded)
        pass_scratch_free(&scratch);
    __atomic_fetch_add(&c->searched, searched, __ATOMIC_RELAXED);
    __atomic_fetch_add(&c->carried, carried, __ATOMIC_RELAXED);
}

/* lloyd_pass(censearch, x, n, p, k, cen, mode, assign, sign, weight,
 *            sums, wsums, members, changed, n_threads[, bound, prev,
 *            carry]):
 * for every run r with mode[r] != 0, one censearch pass over the rows of x
 * with centres cen[r] (k x p, all active), in place on assign[r] and
 * sign[r] (runs x n each). Per block b: changed[b][r] = 1 when some
 * assignment or orientation of the block changed; for mode 1 also
 * sums[b][r][a][v] = sum of sign * weight * x and wsums[b][r][a][v] = sum of
 * weight over the members of a with x[v] present, in row order, and
 * members[b][r][a] = the number of members of weight > 0. weight None is
 * weight 1 everywhere. bound: 1 (the default) rows whose centre and code
 * the bound proves (proven_nearest) are not given to censearch, the bound
 * in the widest form this CPU runs; 2 its portable form; 3 its AVX2 form
 * (bound_forms), the centre sums in the same form; 0 censearch for every
 * row, the plain form the others are tested against. carry (runs x
 * n x 4, NaN to start) or None: the bounds each row keeps between sweeps
 * (carry_holds), valid for the next call only if that call gets this
 * call's cen as prev (None: no sweep before). Returns (rows given to
 * censearch, rows the carried bounds decided), over all runs. */
static PyObject *lloyd_pass(PyObject *self, PyObject *args)
{
    PyObject *fn, *xa, *cena, *modea, *asa, *sa, *wa, *suma, *wsuma, *mema, *cha, *preva = Py_None, *carrya = Py_None;
    Py_ssize_t n;
    int p, k, runs, nthreads, bound = BOUND_BEST;
    buffers b = {.held = 0};
    (void)self;
    if (!PyArg_ParseTuple(args, "OOniiiOOOOOOOOOi|iOO", &fn, &xa, &n, &p, &k, &runs, &cena, &modea, &asa,
                          &sa, &wa, &suma, &wsuma, &mema, &cha, &nthreads, &bound, &preva, &carrya))
        return NULL;
    if (bound < BOUND_NONE || bound > BOUND_AVX2)
        return PyErr_Format(PyExc_ValueError, "lloyd_pass: bound %d is not 0, 1, 2 or 3", bound);
    pass_ctx c;
    memset(&c, 0, sizeof c);
    if (!(c.censearch = (censearch_fn)function(fn, "censearch")))
        return NULL;
    if (positive_dims(n, p, "lloyd_pass") < 0 || k < 1 || runs < 0 || n > INT32_MAX)
        return PyErr_Format(PyExc_ValueError, "lloyd_pass: bad sizes");
    Py_ssize_t nb = block_count(n), kp = (Py_ssize_t)k * p;
    c.n = n, c.p = p, c.k = k, c.runs = runs;
    int ok = (c.x = take(&b, xa, F64, n * p, 0, "x", 0)) != NULL;
    ok = ok && (c.cen = take(&b, cena, F64, runs * kp, 0, "cen", 0)) != NULL;
    ok = ok && (c.mode = take(&b, modea, I8, runs, 0, "mode", 0)) != NULL;
    ok = ok && (c.assign = take(&b, asa, I32, runs * n, 1, "assign", 0)) != NULL;
    ok = ok && (c.sign = take(&b, sa, I32, runs * n, 1, "sign", 0)) != NULL;
    if (ok) {
        c.weight = take(&b, wa, F64, n, 0, "weight", 1);
        ok = !PyErr_Occurred();
    }
    ok = ok && (c.sums = take(&b, suma, F64, nb * runs * kp, 1, "sums", 0)) != NULL;
    ok = ok && (c.wsums = take(&b, wsuma, F64, nb * runs * kp, 1, "wsums", 0)) != NULL;
    ok = ok && (c.members = take(&b, mema, I64, nb * runs * k, 1, "members", 0)) != NULL;
    ok = ok && (c.changed = take(&b, cha, I8, nb * runs, 1, "changed", 0)) != NULL;
    const double *prev = NULL;
    if (ok) {
        prev = take(&b, preva, F64, runs * kp, 0, "prev", 1);
        c.carry = take(&b, carrya, F64, runs * n * 4, 1, "carry", 1);
        ok = !PyErr_Occurred();
    }
    /* The library reads the centre an assignment names: an index out of
     * range would read outside cen. */
    for (Py_ssize_t i = 0; ok && i < runs * n; i++) {
        if (c.assign[i] < -1 || c.assign[i] >= k) {
            PyErr_Format(PyExc_ValueError, "assign[%zd] = %d is neither -1 nor below %d", i, (int)c.assign[i], k);
            ok = 0;
        }
    }
    int *active = ok ? malloc(sizeof(int) * ((size_t)k + (size_t)runs)) : NULL;
    if (ok && !active)
        PyErr_NoMemory();
    if (!active) {
        release(&b);
        return NULL;
    }
    for (int j = 0; j < k; j++)
        active[j] = 1;
    int *going = active + k;
    for (int r = 0; r < runs; r++)
        if (c.mode[r])
            going[c.ngoing++] = r;
    c.active = active;
    c.going = going;
    c.groups = item_groups(nb, c.ngoing, nthreads);
    Py_BEGIN_ALLOW_THREADS
    /* the going runs' centres side by side for the bound; without memory
     * (or entries) censearch takes every row */
    double *going_cen = bound && p > 0 && c.ngoing ? malloc(sizeof(double) * (size_t)c.ngoing * (size_t)kp) : NULL;
    for (int q = 0; going_cen && q < c.ngoing; q++)
        memcpy(going_cen + (size_t)q * (size_t)kp, c.cen + (size_t)going[q] * (size_t)kp, sizeof(double) * (size_t)kp);
    c.bound = going_cen && bound_cands_build(&c.sc, going_cen, c.ngoing * k, p) ? bound : BOUND_NONE;
    free(going_cen);
    double *moved = c.bound && c.carry ? malloc(sizeof(double) * 2 * (size_t)c.ngoing * (size_t)k) : NULL;
    int8_t *whole = moved ? malloc((size_t)c.ngoing) : NULL;
    if (whole)
        centre_moves(&c, prev, moved, whole);
    else
        c.carry_stale = c.carry != NULL; /* pass_block drops what the rows carry */
    c.moved = moved, c.moved_other = moved ? moved + (size_t)c.ngoing * (size_t)k : NULL, c.whole = whole;
    run_items(pass_block, &c, nb * c.groups, nthreads);
    if (c.bound)
        bound_cands_free(&c.sc);
    free(moved), free(whole);
    Py_END_ALLOW_THREADS
    free(active);
    release(&b);
    return Py_BuildValue("LL", c.searched, c.carried);
}

/* ---- distances to the own centre ---------------------------------------- */

typedef struct {
    sdist_fn sdist;
    const double *x, *cen, *weight;
    const int32_t *assign;
    Py_ssize_t n;
    int p;
    double *d, *sums;
} dist_ctx;

static void dist_block(void *arg, Py_ssize_t b)
{
    dist_ctx *c = arg;
    Py_ssize_t lo = b * BLOCK_ROWS, hi = lo + BLOCK_ROWS < c->n ? lo + BLOCK_ROWS : c->n;
    double total = 0.0;
    for (Py_ssize_t i = lo; i < hi; i++) {
        double dist = NAN;
        int code = 0;
        if (c->assign[i] >= 0)
            code = c->sdist(c->p, c->cen + (size_t)c->assign[i] * (size_t)c->p, c->x + (size_t)i * (size_t)c->p,
                            &dist);
        if (code) {
            double term = dist * dist;
            if (c->weight)
                term = term * c->weight[i];
            total = total + term;
            c->d[i] = dist;
        } else {
            c->d[i] = NAN;
        }
    }
    c->sums[b] = total;
}

/* distances(sdist, x, n, p, cen, k, assign, weight, d, sums, n_threads):
 * d[i] = sdist of row i and its centre cen[assign[i]] (NaN when unassigned
 * or not comparable); sums[b] = the sum over the block's rows with a
 * distance of d^2 (times the weight), in row order. */
static PyObject *distances(PyObject *self, PyObject *args)
{
    PyObject *fn, *xa, *cena, *asa, *wa, *da, *sa;
    Py_ssize_t n;
    int p, k, nthreads;
    buffers b = {.held = 0};
    (void)self;
    if (!PyArg_ParseTuple(args, "OOniOiOOOOi", &fn, &xa, &n, &p, &cena, &k, &asa, &wa, &da, &sa, &nthreads))
        return NULL;
    dist_ctx c;
    memset(&c, 0, sizeof c);
    if (!(c.sdist = (sdist_fn)function(fn, "sdist")))
        return NULL;
    if (positive_dims(n, p, "distances") < 0 || k < 0)
        return PyErr_Format(PyExc_ValueError, "distances: bad sizes");
    c.n = n, c.p = p;
    int ok = (c.x = take(&b, xa, F64, n * p, 0, "x", 0)) != NULL;
    ok = ok && (c.cen = take(&b, cena, F64, (Py_ssize_t)k * p, 0, "cen", 0)) != NULL;
    ok = ok && (c.assign = take(&b, asa, I32, n, 0, "assign", 0)) != NULL;
    if (ok) {
        c.weight = take(&b, wa, F64, n, 0, "weight", 1);
        ok = !PyErr_Occurred();
    }
    ok = ok && (c.d = take(&b, da, F64, n, 1, "d", 0)) != NULL;
    ok = ok && (c.sums = take(&b, sa, F64, block_count(n), 1, "sums", 0)) != NULL;
    for (Py_ssize_t i = 0; ok && i < n; i++) {
        if (c.assign[i] < -1 || c.assign[i] >= k) {
            PyErr_Format(PyExc_ValueError, "assign[%zd] = %d is neither -1 nor below %d", i, (int)c.assign[i], k);
            ok = 0;
        }
    }
    if (!ok) {
        release(&b);
        return NULL;
    }
    Py_BEGIN_ALLOW_THREADS
    run_items(dist_block, &c, block_count(n), nthreads);
    Py_END_ALLOW_THREADS
    release(&b);
    Py_RETURN_NONE;
}

/* ---- k-means++ weights -------------------------------------------------- */

/* A candidate changes a row's weight min(dmin, d*d) only where d*d < dmin,
 * so sdist is called only where a bound cannot prove d*d >= dmin; and a
 * run's candidates can often be ranked by their summed weights before any
 * call, from intervals around each d*d (seed_bounds). */
typedef struct {
    sdist_fn sdist;
    int bound; /* one of the above */
    int intervals; /* seed_bounds: interval sums instead of weights */
    const double *x, *cands, *dmin;
    Py_ssize_t n;
    int p, runs, trials, groups;
    double *trial, *totals, *highs; /* highs: the intervals' upper sums */
    uint8_t *need; /* seed_bounds writes it, seed_trials reads it (see is_needed); may be NULL */
    size_t need_stride;
    bound_cands sc;
    const double **dmin_of; /* per candidate: its run's dmin */
    long long calls; /* sdist calls made, summed over the threads */
} seed_ctx;

/* The plain form: sdist for every pair. */
static void seed_rows_plain(seed_ctx *c, Py_ssize_t lo, Py_ssize_t hi, int first, int last, Py_ssize_t b,
                            long long *calls)
{
    Py_ssize_t nb = block_count(c->n);
    for (int rt = first; rt < last; rt++) {
        const double *cand = c->cands + (size_t)rt * (size_t)c->p;
        const double *dmin = c->dmin + (size_t)(rt / c->trials) * (size_t)c->n;
        double *trial = c->trial + (size_t)rt * (size_t)c->n;
        double total = 0.0;
        for (Py_ssize_t i = lo; i < hi; i++) {
            double dist, best = dmin[i];
            ++*calls;
            if (c->sdist(c->p, cand, c->x + (size_t)i * (size_t)c->p, &dist)) {
                double d2 = dist * dist;
                if (isnan(best) || d2 < best)
                    best = d2;
            }
            trial[i] = best;
            if (!isnan(best))
                total = total + best;
        }
        c->totals[(size_t)rt * (size_t)nb + (size_t)b] = total;
    }
}

/* The weights where seed_bounds recorded which pairs need a call: sdist
 * only there, dmin elsewhere (proved no greater than d * d, or nothing
 * comparable). The rows go in order, each read once for all candidates. */
static int seed_rows_needed(seed_ctx *c, Py_ssize_t lo, Py_ssize_t hi, int first, int last, Py_ssize_t b,
                            long long *calls)
{
    double *totals = calloc((size_t)(last - first) + 1, sizeof(double));
    if (!totals)
        return 0;
    const size_t p = (size_t)c->p;
    for (Py_ssize_t i = lo; i < hi; i++) {
        const double *row = c->x + (size_t)i * p;
        for (int rt = first; rt < last; rt++) {
            double best = c->dmin_of[rt][i], dist;
            if (is_needed(c->need, c->need_stride, rt, i)) {
                ++*calls;
                if (c->sdist(c->p, c->cands + (size_t)rt * p, row, &dist)) {
                    double d2 = dist * dist;
                    if (isnan(best) || d2 < best)
                        best = d2;
                }
            }
            c->trial[(size_t)rt * (size_t)c->n + (size_t)i] = best;
            if (!isnan(best))
                totals[rt - first] = totals[rt - first] + best;
        }
    }
    for (int rt = first; rt < last; rt++)
        c->totals[(size_t)rt * (size_t)block_count(c->n) + (size_t)b] = totals[rt - first];
    free(totals);
    return 1;
}

/* One row's lanes of a chunk: its weights (sdist where the terms cannot
 * prove d * d >= dmin) or its interval sums. */
static void seed_lanes(seed_ctx *c, const bound_terms *t, Py_ssize_t i, int g0, int count, int first, int last,
                       int base, double *totals, double *highs, uint32_t *marks, int r, long long *calls)
{
    const int p = c->p;
    for (int l = 0; l < count * BOUND_LANES; l++) {
        int rt = g0 * BOUND_LANES + l;
        if (rt < first || rt >= last)
            continue;
        double best = c->dmin_of[rt][i], m = t->m[l];
        if (c->intervals) {
            /* the weight is min(dmin, d * d) where comparable (a NaN
             * dmin: d * d), else dmin; a NaN dmin adds nothing */
            double low = best, high = best;
            if (marks && m > 0.0 && !(t->lo[l] >= best))
                marks[l] |= 1u << r;
            if (m > 0.0) {
                double dlo = t->lo[l], dhi = t->hi[l];
                low = isnan(best) || dlo < best ? dlo : best;
                high = isnan(best) || dhi < best ? dhi : best;
                if (isnan(dlo))
                    low = high = NAN; /* then the sums rank nothing */
            } else if (isnan(best)) {
                continue;
            }
            totals[rt - base] = totals[rt - base] + low;
            highs[rt - base] = highs[rt - base] + high;
            continue;
        }
        /* m = 0: sdist would find nothing comparable. Otherwise the call is
         * spared where even the interval's low end is not below dmin (a
         * NaN dmin compares with nothing, so the call is made). */
        int spare = m == 0.0 || t->lo[l] >= best;
        if (!spare) {
            double dist;
            ++*calls;
            if (c->sdist(p, c->cands + (size_t)rt * (size_t)p, c->x + (size_t)i * (size_t)p, &dist)) {
                double d2 = dist * dist;
                if (isnan(best) || d2 < best)
                    best = d2;
            }
        }
        c->trial[(size_t)rt * (size_t)c->n + (size_t)i] = best;
        if (!isnan(best))
            totals[rt - base] = totals[rt - base] + best;
    }
}

/* One work item: one block for one group of the candidates. */
static void seed_block(void *arg, Py_ssize_t item)
{
    seed_ctx *c = arg;
    Py_ssize_t b = item / c->groups;
    int g = (int)(item % c->groups), all = c->runs * c->trials;
    Py_ssize_t lo = b * BLOCK_ROWS, hi = lo + BLOCK_ROWS < c->n ? lo + BLOCK_ROWS : c->n;
    Py_ssize_t nb = block_count(c->n);
    int first = (int)((long long)all * g / c->groups), last = (int)((long long)all * (g + 1) / c->groups);
    const int p = c->p;
    const size_t tile_size = (size_t)BOUND_TILE * ((size_t)p + 1);
    long long calls = 0;
    if (c->need && !c->intervals && seed_rows_needed(c, lo, hi, first, last, b, &calls)) {
        __atomic_fetch_add(&c->calls, calls, __ATOMIC_RELAXED);
        return;
    }
    double *xt = c->bound ? malloc(sizeof(double) * tile_size * 2) : NULL;
    int *xmiss = c->bound ? malloc(sizeof(int) * tile_size) : NULL;
    /* the running sums, written to the shared arrays once at the end: other
     * threads write the cells beside them */
    const int g_first = first / BOUND_LANES, g_last = (last - 1) / BOUND_LANES + 1, base = g_first * BOUND_LANES;
    const size_t width = (size_t)(g_last - g_first) * BOUND_LANES; /* the sums by lane, from base */
    double *totals = c->bound && first < last ? calloc(2 * width, sizeof(double)) : NULL;
    if (!xt || !xmiss || !totals) {
        free(xt), free(xmiss), free(totals);
        if (!c->intervals)
            seed_rows_plain(c, lo, hi, first, last, b, &calls);
        for (int rt = first; c->intervals && rt < last; rt++) { /* bounds that rank nothing, and every call */
            c->totals[(size_t)rt * (size_t)nb + (size_t)b] = c->highs[(size_t)rt * (size_t)nb + (size_t)b] = NAN;
            if (c->need)
                memset(c->need + (size_t)rt * c->need_stride + (size_t)lo / 8, 0xff, (size_t)(hi - lo + 7) / 8);
        }
        __atomic_fetch_add(&c->calls, calls, __ATOMIC_RELAXED);
        return;
    }
    double *highs = totals + width;
    const bound_forms forms = choose_bound_forms(c->bound);
    const bound_margin mg = bound_margin_for(p);
    /* A tile of rows against a chunk of candidates at a time, so that both
     * stay in L1; each candidate's sums still take the rows in order. */
    for (Py_ssize_t t0 = lo; t0 < hi; t0 += BOUND_TILE) {
        const int rows = (int)(hi - t0 < BOUND_TILE ? hi - t0 : BOUND_TILE);
        bound_row tile[BOUND_TILE];
        for (int r = 0; r < rows; r++) {
            double *x = xt + 2 * (size_t)r * (size_t)p;
            int *miss = xmiss + (size_t)r * (size_t)p, k = 0;
            const double norm = forms.prepare(p, c->x + (size_t)(t0 + r) * (size_t)p, x, x + p, miss, &k);
            tile[r] = (bound_row){x, x + p, miss, k, norm, (double)(p - k)};
        }
        for (int g0 = g_first; g0 < g_last; g0 += BOUND_CHUNK) {
            const int count = g_last - g0 < BOUND_CHUNK ? g_last - g0 : BOUND_CHUNK;
            uint32_t tile_marks[BOUND_CHUNK * BOUND_LANES] = {0};
            uint32_t *marks = c->need && c->intervals ? tile_marks : NULL;
            for (int r = 0; r < rows; r++) {
                double store[4][BOUND_CHUNK * BOUND_LANES];
                bound_terms t = {store[0], store[1], store[2], store[3]};
                if (tile[r].present > 0.0)
                    forms.terms(&c->sc, p, &tile[r], g0, count, mg, &t);
                else /* nothing present: nothing comparable */
                    memset(t.m, 0, sizeof store[2]);
                if (c->intervals && forms.interval_sums)
                    forms.interval_sums(&t, count, c->dmin_of, t0 + r, g0, first, last, totals + (g0 * BOUND_LANES - base),
                                        highs + (g0 * BOUND_LANES - base), marks, r);
                else
                    seed_lanes(c, &t, t0 + r, g0, count, first, last, base, totals, highs, marks, r, &calls);
            }
            for (int l = 0; marks && l < count * BOUND_LANES; l++) {
                const int rt = g0 * BOUND_LANES + l;
                uint8_t *to = c->need + (size_t)rt * c->need_stride + (size_t)t0 / 8;
                for (int q = 0; rt >= first && rt < last && q < (rows + 7) / 8; q++)
                    to[q] = (uint8_t)(marks[l] >> 8 * q);
            }
        }
    }
    for (int rt = first; rt < last; rt++) {
        c->totals[(size_t)rt * (size_t)nb + (size_t)b] = totals[rt - base];
        if (c->intervals)
            c->highs[(size_t)rt * (size_t)nb + (size_t)b] = highs[rt - base];
    }
    free(xt), free(xmiss), free(totals);
    __atomic_fetch_add(&c->calls, calls, __ATOMIC_RELAXED);
}


/* seed_trials(sdist, x, n, p, runs, trials, cands, dmin, trial, totals,
 *             n_threads[, bound]): for every run r and candidate t of it,
 * trial[r][t][i] = the smaller of dmin[r][i] and sdist(cands[r][t], row
 * i)^2 (a NaN means no centre so far was comparable with the row), and
 * totals[r][t][b] the sum of the block's trial values in row order, NaN
 * counting as nothing. trial may be dmin itself when trials is 1. bound:
 * 1 (the default) the bound in the widest form this CPU runs, 2 its
 * portable form, 3 its AVX2 form (bound_forms), 0 none: sdist for every
 * pair, the plain form the others are tested against. need (uint8, runs *
 * trials rows of (n + 7) / 8 bytes), where given with a bound: the pairs
 * that seed_bounds found to need a call, for these candidates and this
 * dmin; no bound is then formed, and sdist is called for those pairs
 * alone. Returns the number of sdist calls made.
 *
 * seed_bounds(sdist, x, n, p, runs, trials, cands, dmin, lows, highs,
 *             n_threads[, bound[, need]]): the same block sums, bounded
 * without calling sdist: lows[r][t][b] <= each weight's true value summed
 * exactly <= highs[r][t][b], as sums of the weights' bounds in row order
 * (rounded: a caller compares them with room for that); NaN where no bound
 * holds. bound is 1, 2 or 3. need, where given, receives the pairs whose
 * weight the bound leaves open, for seed_trials: the same weights come out
 * with or without it. */
static PyObject *seed_run(PyObject *args, int intervals)
{
    const char *name = intervals ? "seed_bounds" : "seed_trials";
    PyObject *fn, *xa, *ca, *ma, *tra, *ta, *na = Py_None;
    Py_ssize_t n;
    int p, runs, trials, nthreads, bound = BOUND_BEST;
    buffers b = {.held = 0};
    if (!PyArg_ParseTuple(args, "OOniiiOOOOi|iO", &fn, &xa, &n, &p, &runs, &trials, &ca, &ma, &tra, &ta, &nthreads,
                          &bound, &na))
        return NULL;
    seed_ctx c;
    memset(&c, 0, sizeof c);
    if (!(c.sdist = (sdist_fn)function(fn, "sdist")))
        return NULL;
    if (positive_dims(n, p, name) < 0 || runs < 0 || trials < 1)
        return PyErr_Format(PyExc_ValueError, "%s: bad sizes", name);
    if (bound < (intervals ? BOUND_BEST : BOUND_NONE) || bound > BOUND_AVX2)
        return PyErr_Format(PyExc_ValueError, "%s: bound %d is not %s", name, bound,
                            intervals ? "1, 2 or 3" : "0, 1, 2 or 3");
    c.n = n, c.p = p, c.runs = runs, c.trials = trials, c.intervals = intervals;
    Py_ssize_t rt = (Py_ssize_t)runs * trials, nb = block_count(n);
    int ok = (c.x = take(&b, xa, F64, n * p, 0, "x", 0)) != NULL;
    ok = ok && (c.cands = take(&b, ca, F64, rt * p, 0, "cands", 0)) != NULL;
    ok = ok && (c.dmin = take(&b, ma, F64, runs * n, 0, "dmin", 0)) != NULL;
    if (intervals) {
        ok = ok && (c.totals = take(&b, tra, F64, rt * nb, 1, "lows", 0)) != NULL;
        ok = ok && (c.highs = take(&b, ta, F64, rt * nb, 1, "highs", 0)) != NULL;
    } else {
        ok = ok && (c.trial = take(&b, tra, F64, rt * n, 1, "trial", 0)) != NULL;
        ok = ok && (c.totals = take(&b, ta, F64, rt * nb, 1, "totals", 0)) != NULL;
        if (ok && trials > 1 && c.trial < c.dmin + runs * n && c.dmin < c.trial + rt * n) {
            PyErr_SetString(PyExc_ValueError, "trial: overlaps dmin");
            ok = 0;
        }
    }
    c.need_stride = (size_t)(n + 7) / 8;
    if (ok && na != Py_None && bound == BOUND_NONE) {
        PyErr_Format(PyExc_ValueError, "%s: need comes with a bound (1, 2 or 3)", name);
        ok = 0;
    }
    ok = ok && ((c.need = take(&b, na, I8, rt * (Py_ssize_t)c.need_stride, intervals, "need", 1)) != NULL ||
                !PyErr_Occurred());
    if (!ok) {
        release(&b);
        return NULL;
    }
    Py_BEGIN_ALLOW_THREADS
    c.dmin_of = bound ? malloc(sizeof(double *) * (size_t)(rt + 1)) : NULL;
    for (Py_ssize_t j = 0; c.dmin_of && j < rt; j++)
        c.dmin_of[j] = c.dmin + (size_t)(j / trials) * (size_t)n;
    if (!intervals && c.need) /* no bound formed: where even a block's sums cannot be had, the plain form */
        c.bound = BOUND_NONE, c.need = c.dmin_of ? c.need : NULL;
    else
        c.bound = c.dmin_of && bound_cands_build(&c.sc, c.cands, (int)rt, p) ? bound : BOUND_NONE;
    if (intervals && !c.bound) { /* out of memory: bounds that rank nothing, and every call */
        for (Py_ssize_t j = 0; j < rt * nb; j++)
            c.totals[j] = c.highs[j] = NAN;
        if (c.need)
            memset(c.need, 0xff, (size_t)rt * c.need_stride);
    } else {
        c.groups = item_groups(nb, runs * trials, nthreads);
        run_items(seed_block, &c, nb * c.groups, nthreads);
    }
    if (c.bound)
        bound_cands_free(&c.sc);
    free(c.dmin_of);
    Py_END_ALLOW_THREADS
    release(&b);
    if (intervals)
        Py_RETURN_NONE;
    return PyLong_FromLongLong(c.calls);
}

static PyObject *seed_trials(PyObject *self, PyObject *args)
{
    (void)self;
    return seed_run(args, 0);
}

static PyObject *seed_bounds(PyObject *self, PyObject *args)
{
    (void)self;
    return seed_run(args, 1);
}

/* bound_forms(bound): the forms of the bound's loops that a bound code
 * runs on this CPU, "avx512", "avx2" or "portable" (the tests run each). */
static PyObject *bound_forms_run(PyObject *self, PyObject *args)
{
    int bound;
    (void)self;
    if (!PyArg_ParseTuple(args, "i", &bound))
        return NULL;
    if (bound < BOUND_BEST || bound > BOUND_AVX2)
        return PyErr_Format(PyExc_ValueError, "bound_forms: bound %d is not 1, 2 or 3", bound);
    const bound_forms forms = choose_bound_forms(bound);
#if defined(HAVE_AVX512_FORMS)
    if (forms.terms == terms_avx512)
        return PyUnicode_FromString("avx512");
#endif
#if defined(HAVE_AVX2_FORMS)
    if (forms.terms == terms_avx2)
        return PyUnicode_FromString("avx2");
#endif
    return PyUnicode_FromString("portable");
}

static PyMethodDef methods[] = {
    {"pairwise", pairwise, METH_VARARGS, "sdist of row ranges of x against every row of y"},
    {"mirror", mirror, METH_VARARGS, "copy the upper triangle of a square matrix into its lower one"},
    {"column_sums", column_sums, METH_VARARGS, "per-block column sums and counts of the non-missing entries"},
    {"lloyd_pass", lloyd_pass, METH_VARARGS, "censearch passes of several runs with their block sums"},
    {"distances", distances, METH_VARARGS, "sdist of each row to its own centre, per-block sums of squares"},
    {"seed_trials", seed_trials, METH_VARARGS, "k-means++ candidates' squared sdist minima, per-block totals"},
    {"seed_bounds", seed_bounds, METH_VARARGS, "bounds on seed_trials' per-block totals, without sdist calls"},
    {"bound_forms", bound_forms_run, METH_VARARGS, "the forms of the bound's loops a bound code runs on this CPU"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_helper",
                                    "Compiled loops over the library's sdist and censearch.", -1, methods,
                                    NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__helper(void)
{
    return PyModule_Create(&module);
}
