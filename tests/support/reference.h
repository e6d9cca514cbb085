// reference.h - the straightforward form of each computation, written from
// the library's contract as plainly as possible. Fast kernels, fuzzers and
// randomised tests are checked against it bit for bit.
#ifndef TOVRANE_TESTS_REFERENCE_H
#define TOVRANE_TESTS_REFERENCE_H

#include "platform_math.h"

#include <cmath>
#include <cstddef>

namespace reference {

inline int sdist(int n, const double *x, const double *y, double *d)
{
    if (n <= 0)
        return 0;
    double direct = 0.0, flipped = 0.0;
    int m = 0;
    for (int i = 0; i < n; i++) {
        if (std::isnan(y[i]) || std::isnan(x[i]))
            continue;
        m++;
        direct += (x[i] - y[i]) * (x[i] - y[i]);
        flipped += (x[i] + y[i]) * (x[i] + y[i]);
    }
    if (m == 0)
        return 0;
    if (flipped >= direct) {
        *d = std::sqrt(direct / m);
        return 1;
    }
    *d = std::sqrt(flipped / m);
    return -1;
}

inline int censearch(int nrow, int ncen, int nvar, const double *data, const double *cen,
                     const int *active, int *assign, int *sign)
{
    if (nrow <= 0)
        return 0;
    const ptrdiff_t stride = nvar > 0 ? nvar : 0;
    int changed = 0;
    for (int i = 0; i < nrow; i++) {
        const double *row = data + i * stride;
        int k = assign[i];
        bool have = false;
        double best = 0.0;
        if (k != -1) {
            double d = 0.0;
            int code = sdist(nvar, cen + k * stride, row, &d);
            sign[i] = code;
            if (code != 0) {
                have = true;
                best = d;
            } else {
                assign[i] = -1;
                changed = 1;
                k = -1;
            }
        }
        for (int j = 0; j < ncen; j++) {
            if (active[j] == 0 || j == k)
                continue;
            double d = 0.0;
            int code = sdist(nvar, cen + j * stride, row, &d);
            if (code == 0)
                continue;
            if (!have || d < best) {
                assign[i] = j;
                sign[i] = code;
                best = d;
                have = true;
                changed = 1;
            }
        }
    }
    return changed;
}

// The potential of type 1 is the naive log(1 + x), taken through a volatile
// so that no compiler turns it into the accurate log1p.
inline double naive_log1p(double x)
{
    volatile double t = 1.0 + x;
    return tovrane::platform_log(t);
}

inline void locadj(int n, int type, double scale, const double *target, double *pos, double *dx,
                   double *dy, double *dz, double step)
{
    if (n <= 0)
        return;
    for (int i = 0; i < n - 1; i++) {
        for (int j = i + 1; j < n; j++) {
            double t = target[i * n + j];
            double ex = pos[3 * i] - pos[3 * j];
            double ey = pos[3 * i + 1] - pos[3 * j + 1];
            double ez = pos[3 * i + 2] - pos[3 * j + 2];
            double dist = std::sqrt((ex * ex + ey * ey) + ez * ez);
            double k = 0.0;
            if (t > dist) {
                double ft = type == 1 ? naive_log1p(t / scale) : tovrane::platform_atan(t / scale);
                double fd = type == 1 ? naive_log1p(dist / scale) : tovrane::platform_atan(dist / scale);
                k = scale * (ft - fd);
            } else if (dist > t) {
                double w = t / scale;
                if (type == 2)
                    w = w * w;
                k = (t - dist) / (w + 1.0);
            }
            double s = std::fabs(ex) + std::fabs(ey) + std::fabs(ez);
            double ux, uy, uz;
            if (s == 0.0) {
                ux = uy = uz = 0.3333333333333333; // 1.0/3.0 rounded to nearest, in every mode
            } else {
                ux = ex / s;
                uy = ey / s;
                uz = ez / s;
            }
            double px = k * ux;
            dx[i] = dx[i] + px;
            dx[j] = dx[j] - px;
            double py = k * uy;
            dy[i] = dy[i] + py;
            dy[j] = dy[j] - py;
            double pz = k * uz;
            dz[i] = dz[i] + pz;
            dz[j] = dz[j] - pz;
        }
    }
    for (int k = 0; k < n; k++) {
        pos[3 * k] = pos[3 * k] + step * dx[k];
        pos[3 * k + 1] = pos[3 * k + 1] + step * dy[k];
        pos[3 * k + 2] = pos[3 * k + 2] + step * dz[k];
    }
}

} // namespace reference

#endif
