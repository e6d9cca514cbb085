/*
 * locadj.cpp - one iteration of the 3-D layout, and the library's own
 * log1p that serves as its type-1 potential.
 *
 * This unit is built with -fno-builtin-log1p: the compiler must neither
 * fold nor replace the naive log(1 + x) below with the accurate standard
 * function of the same name.
 */
#include "common.h"
#include "platform_math.h"

namespace {

/* Bound inside the library: locadj never reaches log1p through the dynamic
 * linker, so another log1p earlier in the lookup order cannot replace it. */
inline double naive_log1p(double x) TOVRANE_MATH_NOEXCEPT
{
    const double t = 1.0 + x;
    return tovrane::platform_log(t);
}

/* The component of the fallback direction of coincident points: 1.0/3.0
 * rounded to nearest, written out so that no rounding mode changes it. */
constexpr double third = 0x1.5555555555555p-2;

enum class Potential { log1p_linear, atan_linear, atan_squared };

template <Potential P> inline double potential(double v)
{
    return P == Potential::log1p_linear ? naive_log1p(v) : tovrane::platform_atan(v);
}

template <Potential P> inline double damping(double t_scaled)
{
    return P == Potential::atan_squared ? t_scaled * t_scaled : t_scaled;
}

template <Potential P>
void pair_pass(int n, double scale, const double *target, const double *pos, double *dx,
               double *dy, double *dz)
{
    const size_t un = (size_t)n;
    for (size_t i = 0; i + 1 < un; i++) {
        const double xi = pos[3 * i], yi = pos[3 * i + 1], zi = pos[3 * i + 2];
        for (size_t j = i + 1; j < un; j++) {
            const double t = target[i * un + j];
            const double ex = xi - pos[3 * j];
            const double ey = yi - pos[3 * j + 1];
            const double ez = zi - pos[3 * j + 2];
            const double dist = __builtin_sqrt((ex * ex + ey * ey) + ez * ez);

            double k = 0.0; /* also for T = D and for a NaN T or D */
            if (t > dist) {
                const double ft = potential<P>(t / scale);
                const double fd = potential<P>(dist / scale);
                k = scale * (ft - fd);
            } else if (dist > t) {
                k = (t - dist) / (damping<P>(t / scale) + 1.0);
            }

            /* L1 direction; a NaN norm takes the quotients, not the fallback. */
            const double s = (__builtin_fabs(ex) + __builtin_fabs(ey)) + __builtin_fabs(ez);
            double ux = third, uy = third, uz = third;
            if (s != 0.0) {
                ux = ex / s;
                uy = ey / s;
                uz = ez / s;
            }

            const double px = k * ux;
            dx[i] += px;
            dx[j] -= px;
            const double py = k * uy;
            dy[i] += py;
            dy[j] -= py;
            const double pz = k * uz;
            dz[i] += pz;
            dz[j] -= pz;
        }
    }
}

} // namespace

extern "C" TOVRANE_API TOVRANE_ENTRY double TOVRANE_CALL log1p(double x) TOVRANE_MATH_NOEXCEPT
{
    return tovrane::as_double(naive_log1p(x));
}

extern "C" TOVRANE_API TOVRANE_ENTRY void TOVRANE_CALL locadj(int n, int type, double scale,
                                                               const double *target, double *pos,
                                                               double *dx, double *dy, double *dz,
                                                               double step)
{
    if (n <= 0)
        return;
    if (type == 1)
        pair_pass<Potential::log1p_linear>(n, scale, target, pos, dx, dy, dz);
    else if (type == 2)
        pair_pass<Potential::atan_squared>(n, scale, target, pos, dx, dy, dz);
    else
        pair_pass<Potential::atan_linear>(n, scale, target, pos, dx, dy, dz);

    for (size_t k = 0; k < (size_t)n; k++) {
        pos[3 * k] += step * dx[k];
        pos[3 * k + 1] += step * dy[k];
        pos[3 * k + 2] += step * dz[k];
    }
}
