/*
 * _helper.c - the loops of the Python package that call the library's sdist
 * once per pair or per row, at C speed.
 *
 * It links nothing of the library: the caller passes the address of the
 * loaded library's sdist, and the addresses of arrays it has already
 * checked (C-contiguous, aligned, native float64 / int32 / int8 / int64).
 * Every function releases the GIL, so a thread pool runs row ranges in
 * parallel. Sums are formed sequentially in row order, with no contraction
 * into fused multiply-adds (the build passes -ffp-contract=off), so a block
 * of rows gives the same bits wherever it is computed.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <math.h>

typedef int (*sdist_fn)(int, const double *, const double *, double *);

static void *address(PyObject *value)
{
    return PyLong_AsVoidPtr(value);
}

/* pairwise(sdist, p, x, lo, hi, y, ny, d, code, upper): for rows i in
 * [lo, hi) of x and every row j of y (j >= i when upper), d[i*ny+j] and
 * code[i*ny+j] receive the distance (NaN for code 0) and the code. */
static PyObject *pairwise(PyObject *self, PyObject *args)
{
    PyObject *fn, *xa, *ya, *da, *ca;
    int p, upper;
    Py_ssize_t lo, hi, ny;
    (void)self;
    if (!PyArg_ParseTuple(args, "OiOnnOnOOp", &fn, &p, &xa, &lo, &hi, &ya, &ny, &da, &ca, &upper))
        return NULL;
    sdist_fn sdist = (sdist_fn)address(fn);
    const double *x = address(xa), *y = address(ya);
    double *d = address(da);
    int8_t *code = address(ca);
    if (PyErr_Occurred())
        return NULL;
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
    Py_RETURN_NONE;
}

/* row_distances(sdist, p, x, lo, hi, cen, assign, d): d[i] = sdist of row i
 * and its centre cen[assign[i]] (NaN when unassigned or not comparable).
 * Returns the sum of d[i]^2 over the rows with a distance, in row order. */
static PyObject *row_distances(PyObject *self, PyObject *args)
{
    PyObject *fn, *xa, *cena, *asa, *da;
    int p;
    Py_ssize_t lo, hi;
    (void)self;
    if (!PyArg_ParseTuple(args, "OiOnnOOO", &fn, &p, &xa, &lo, &hi, &cena, &asa, &da))
        return NULL;
    sdist_fn sdist = (sdist_fn)address(fn);
    const double *x = address(xa), *cen = address(cena);
    const int32_t *assign = address(asa);
    double *d = address(da);
    if (PyErr_Occurred())
        return NULL;
    double total = 0.0;
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = lo; i < hi; i++) {
        double dist = NAN;
        int c = 0;
        if (assign[i] >= 0)
            c = sdist(p, cen + (size_t)assign[i] * (size_t)p, x + (size_t)i * (size_t)p, &dist);
        if (c) {
            total += dist * dist;
            d[i] = dist;
        } else {
            d[i] = NAN;
        }
    }
    Py_END_ALLOW_THREADS
    return PyFloat_FromDouble(total);
}

/* nearest_update(sdist, p, x, lo, hi, c, dmin): for rows i in [lo, hi),
 * dmin[i] becomes the smaller of itself and sdist(c, row i)^2; a NaN dmin
 * means no centre so far was comparable with the row. */
static PyObject *nearest_update(PyObject *self, PyObject *args)
{
    PyObject *fn, *xa, *ca, *ma;
    int p;
    Py_ssize_t lo, hi;
    (void)self;
    if (!PyArg_ParseTuple(args, "OiOnnOO", &fn, &p, &xa, &lo, &hi, &ca, &ma))
        return NULL;
    sdist_fn sdist = (sdist_fn)address(fn);
    const double *x = address(xa), *c = address(ca);
    double *dmin = address(ma);
    if (PyErr_Occurred())
        return NULL;
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = lo; i < hi; i++) {
        double dist;
        if (sdist(p, c, x + (size_t)i * (size_t)p, &dist)) {
            double d2 = dist * dist;
            if (isnan(dmin[i]) || d2 < dmin[i])
                dmin[i] = d2;
        }
    }
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

/* member_sums(p, x, lo, hi, assign, sign, sums, counts): for every row i in
 * [lo, hi) with assign[i] = a >= 0 and every non-missing x[i][v],
 * sums[a][v] += sign[i] * x[i][v] and counts[a][v] += 1, in row order. */
static PyObject *member_sums(PyObject *self, PyObject *args)
{
    PyObject *xa, *asa, *sa, *suma, *cnta;
    int p;
    Py_ssize_t lo, hi;
    (void)self;
    if (!PyArg_ParseTuple(args, "iOnnOOOO", &p, &xa, &lo, &hi, &asa, &sa, &suma, &cnta))
        return NULL;
    const double *x = address(xa);
    const int32_t *assign = address(asa), *sign = address(sa);
    double *sums = address(suma);
    int64_t *counts = address(cnta);
    if (PyErr_Occurred())
        return NULL;
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t i = lo; i < hi; i++) {
        if (assign[i] < 0)
            continue;
        const double *row = x + (size_t)i * (size_t)p;
        double s = (double)sign[i];
        double *sum = sums + (size_t)assign[i] * (size_t)p;
        int64_t *count = counts + (size_t)assign[i] * (size_t)p;
        for (int v = 0; v < p; v++) {
            if (!isnan(row[v])) {
                double term = s * row[v];
                sum[v] = sum[v] + term;
                count[v] += 1;
            }
        }
    }
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

/* square_sum(p, x, lo, hi) -> (sum of x^2, count) over the non-missing
 * entries of rows [lo, hi), in order. */
static PyObject *square_sum(PyObject *self, PyObject *args)
{
    PyObject *xa;
    int p;
    Py_ssize_t lo, hi;
    (void)self;
    if (!PyArg_ParseTuple(args, "iOnn", &p, &xa, &lo, &hi))
        return NULL;
    const double *x = address(xa);
    if (PyErr_Occurred())
        return NULL;
    double total = 0.0;
    long long count = 0;
    Py_BEGIN_ALLOW_THREADS
    for (size_t e = (size_t)lo * (size_t)p; e < (size_t)hi * (size_t)p; e++) {
        if (!isnan(x[e])) {
            double sq = x[e] * x[e];
            total = total + sq;
            count++;
        }
    }
    Py_END_ALLOW_THREADS
    return Py_BuildValue("dL", total, count);
}

static PyMethodDef methods[] = {
    {"pairwise", pairwise, METH_VARARGS, "sdist of row ranges of x against every row of y"},
    {"row_distances", row_distances, METH_VARARGS, "sdist of each row to its own centre"},
    {"nearest_update", nearest_update, METH_VARARGS, "running minimum of squared sdist"},
    {"member_sums", member_sums, METH_VARARGS, "sign-aligned sums and counts per centre"},
    {"square_sum", square_sum, METH_VARARGS, "sum of squares of the non-missing entries"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_helper",
                                    "Compiled loops over the library's sdist.", -1, methods,
                                    NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__helper(void)
{
    return PyModule_Create(&module);
}
