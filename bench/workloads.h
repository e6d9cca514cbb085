// workloads.h - the benchmark inputs: fixed sizes, realistic shapes.
#ifndef TOVRANE_BENCH_WORKLOADS_H
#define TOVRANE_BENCH_WORKLOADS_H

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace workloads {

// A clustering problem: rows are ±prototype + noise with a share of missing
// entries; centres are noisy prototypes (as means are: no missing entries
// unless asked); about a third of the rows start unassigned.
struct Clustering {
    int nrow, ncen, nvar;
    std::vector<double> data, cen;
    std::vector<int> active, assign, sign;
};

enum class Start { anywhere, converged };

// Rows start anywhere (about a third unassigned), or converged: from the
// assignment a pass over the same centres gave, so that a pass changes
// nothing. start_pass is that pass (the straightforward form).
template <class Pass>
inline Clustering clustering(int nrow, int ncen, int nvar, double missing, double centre_missing,
                             Start start, Pass start_pass);

inline Clustering clustering(int nrow, int ncen, int nvar, double missing, double centre_missing = 0)
{
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> noise;
    std::uniform_real_distribution<double> u(0, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Clustering c{nrow, ncen, nvar, {}, {}, {}, {}, {}};
    std::vector<double> proto((size_t)ncen * nvar);
    for (double &p : proto)
        p = noise(rng) * 2;
    c.data.resize((size_t)nrow * nvar);
    for (int i = 0; i < nrow; i++) {
        const int k = (int)(u(rng) * ncen);
        const double s = u(rng) < 0.5 ? -1 : 1;
        for (int v = 0; v < nvar; v++)
            c.data[(size_t)i * nvar + v] =
                u(rng) < missing ? nan : s * proto[(size_t)k * nvar + v] + noise(rng);
        c.assign.push_back(u(rng) < 0.33 ? -1 : (int)(u(rng) * ncen));
        c.sign.push_back(0);
    }
    c.cen.resize((size_t)ncen * nvar);
    for (size_t i = 0; i < c.cen.size(); i++)
        c.cen[i] = u(rng) < centre_missing ? nan : proto[i] + 0.3 * noise(rng);
    for (int j = 0; j < ncen; j++)
        c.active.push_back(j % 16 != 7);
    return c;
}

template <class Pass>
inline Clustering clustering(int nrow, int ncen, int nvar, double missing, double centre_missing,
                             Start start, Pass start_pass)
{
    Clustering c = clustering(nrow, ncen, nvar, missing, centre_missing);
    if (start == Start::converged)
        start_pass(c.nrow, c.ncen, c.nvar, c.data.data(), c.cen.data(), c.active.data(), c.assign.data(),
                   c.sign.data());
    return c;
}

enum class Targets { attraction, repulsion, mixed };

struct Layout {
    int n, type;
    double scale, step;
    std::vector<double> target, pos;
};

inline Layout layout(int n, int type, Targets kind)
{
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> u(0, 1);
    Layout l{n, type, 2.0, 0.01, std::vector<double>((size_t)n * n), {}};
    for (int i = 0; i < 3 * n; i++)
        l.pos.push_back(u(rng) * 10 - 5);
    for (double &t : l.target)
        t = kind == Targets::attraction ? 0.0 : kind == Targets::repulsion ? 100.0 : u(rng) * 12;
    return l;
}

} // namespace workloads

#endif
