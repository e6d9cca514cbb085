// tovrane-demo - a host that drives libtovrane end to end: a sign-invariant
// clustering of polarity-ambiguous profiles with censearch, then a 3-D
// layout of them with locadj towards their sdist distances, and a picture.
#include "dataset.h"
#include "loader.h"
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

const char usage[] =
    "usage: tovrane-demo [options]\n"
    "\n"
    "Clusters the rows of a matrix with libtovrane's sign-invariant nearest-centre\n"
    "pass (a row and its negation count as the same profile), lays them out in 3-D\n"
    "towards their sign-invariant distances, and writes a picture and a table.\n"
    "Without --input it runs on built-in scalp-map-like data with known groups.\n"
    "\n"
    "options:\n"
    "  --input FILE      a CSV or TSV matrix, one row per profile; empty fields and\n"
    "                    NaN are missing; a header row and row names are optional\n"
    "  --clusters K      number of clusters (default 4)\n"
    "  --seed N          seed of the built-in data and of the initial centres (default 1)\n"
    "  --rows N          rows of the built-in data (default 400)\n"
    "  --passes N        most clustering passes (default 100)\n"
    "  --iterations N    layout iterations (default 300)\n"
    "  --out DIR         where layout.svg and assignments.csv go, created if\n"
    "                    missing (default tovrane-demo-out)\n"
    "  --library PATH    the libtovrane file to load (default: beside this program)\n"
    "  --help            this text\n";

struct Options {
    std::string input, out = "tovrane-demo-out", library;
    int clusters = 4, rows = 400, passes = 100, iterations = 300;
    unsigned long long seed = 1;
};

bool parse_int(const char *s, long long lo, long long hi, long long &v)
{
    char *end = nullptr;
    v = std::strtoll(s, &end, 10);
    return end && *end == '\0' && end != s && v >= lo && v <= hi;
}

// Returns 0 to go on, else the exit code.
int parse_options(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return -1;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tovrane-demo: %s needs a value (see --help)\n", a.c_str());
            return 2;
        }
        const char *value = argv[++i];
        long long v = 0;
        auto number = [&](long long lo, long long hi) {
            if (parse_int(value, lo, hi, v))
                return true;
            std::fprintf(stderr, "tovrane-demo: %s wants a whole number from %lld to %lld, not '%s'\n",
                         a.c_str(), lo, hi, value);
            return false;
        };
        if (a == "--input")
            o.input = value;
        else if (a == "--out")
            o.out = value;
        else if (a == "--library")
            o.library = value;
        else if (a == "--clusters") {
            if (!number(1, 64))
                return 2;
            o.clusters = (int)v;
        } else if (a == "--seed") {
            if (!number(0, 1LL << 62))
                return 2;
            o.seed = (unsigned long long)v;
        } else if (a == "--rows") {
            if (!number(2, 20000))
                return 2;
            o.rows = (int)v;
        } else if (a == "--passes") {
            if (!number(1, 100000))
                return 2;
            o.passes = (int)v;
        } else if (a == "--iterations") {
            if (!number(0, 100000))
                return 2;
            o.iterations = (int)v;
        } else {
            std::fprintf(stderr, "tovrane-demo: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    return 0;
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// k-means++ seeding with the sign-invariant distance: each further centre
// is a row drawn with probability proportional to its squared distance to
// the nearest centre so far.
std::vector<double> initial_centres(const Tovrane &lib, const Dataset &d, int k, Random &rng)
{
    std::vector<double> cen;
    std::vector<double> nearest(d.rows, std::numeric_limits<double>::infinity());
    int pick = rng.below(d.rows);
    for (int c = 0; c < k; c++) {
        cen.insert(cen.end(), d.values.begin() + (size_t)pick * d.cols, d.values.begin() + (size_t)(pick + 1) * d.cols);
        double total = 0;
        for (int i = 0; i < d.rows; i++) {
            double dist = 0;
            if (lib.sdist(d.cols, &cen[(size_t)c * d.cols], &d.values[(size_t)i * d.cols], &dist) != 0)
                nearest[i] = std::min(nearest[i], dist * dist);
            total += std::isfinite(nearest[i]) ? nearest[i] : 0;
        }
        double r = rng.uniform() * total;
        for (pick = 0; pick < d.rows - 1; pick++) {
            r -= std::isfinite(nearest[pick]) ? nearest[pick] : 0;
            if (r < 0)
                break;
        }
    }
    return cen;
}

// The host's half of the clustering: sign-aligned means of each centre's
// rows over their non-missing entries; a centre with no rows goes inactive.
void update_centres(const Dataset &d, int k, const std::vector<int> &assign, const std::vector<int> &sign,
                    std::vector<double> &cen, std::vector<int> &active)
{
    std::vector<double> sum((size_t)k * d.cols, 0.0);
    std::vector<int> count((size_t)k * d.cols, 0), members(k, 0);
    for (int i = 0; i < d.rows; i++) {
        const int c = assign[i];
        if (c < 0)
            continue;
        members[c]++;
        for (int v = 0; v < d.cols; v++) {
            const double x = d.values[(size_t)i * d.cols + v];
            if (!std::isnan(x)) {
                sum[(size_t)c * d.cols + v] += sign[i] * x;
                count[(size_t)c * d.cols + v]++;
            }
        }
    }
    for (int c = 0; c < k; c++) {
        active[c] = members[c] > 0;
        if (!active[c])
            continue;
        for (int v = 0; v < d.cols; v++) {
            const size_t e = (size_t)c * d.cols + v;
            cen[e] = count[e] ? sum[e] / count[e] : nan;
        }
    }
}

struct Clustering {
    std::vector<int> assign, sign;
    std::vector<double> cen;
    int passes = 0;
    bool settled = false;
};

Clustering cluster(const Tovrane &lib, const Dataset &d, int k, int max_passes, const std::vector<double> &start)
{
    Clustering c;
    c.cen = start;
    c.assign.assign(d.rows, -1);
    c.sign.assign(d.rows, 0);
    std::vector<int> active(k, 1);
    std::printf("\nclustering: %d rows, %d centres, passes of censearch until one changes nothing\n", d.rows, k);
    for (int pass = 1; pass <= max_passes; pass++) {
        const std::vector<int> before = c.assign;
        const int changed = lib.censearch(d.rows, k, d.cols, d.values.data(), c.cen.data(), active.data(),
                                          c.assign.data(), c.sign.data());
        int moved = 0, assigned = 0;
        double total = 0;
        for (int i = 0; i < d.rows; i++) {
            moved += before[i] != c.assign[i];
            double dist = 0;
            if (c.assign[i] >= 0 &&
                lib.sdist(d.cols, &c.cen[(size_t)c.assign[i] * d.cols], &d.values[(size_t)i * d.cols], &dist)) {
                total += dist;
                assigned++;
            }
        }
        std::printf("  pass %3d  rows moved %5d  mean distance %.4f\n", pass, moved, assigned ? total / assigned : nan);
        c.passes = pass;
        if (!changed) {
            c.settled = true;
            break;
        }
        update_centres(d, k, c.assign, c.sign, c.cen, active);
    }
    if (!c.settled)
        std::printf("  stopped after %d passes without settling\n", max_passes);
    return c;
}

// The same loop with an ordinary, sign-blind RMS distance, for comparison.
std::vector<int> sign_blind_clusters(const Dataset &d, int k, int max_passes, std::vector<double> cen)
{
    std::vector<int> assign(d.rows, -1), ones(d.rows, 1), active(k, 1);
    for (int pass = 0; pass < max_passes; pass++) {
        bool changed = false;
        for (int i = 0; i < d.rows; i++) {
            int best = -1;
            double best_d = 0;
            for (int c = 0; c < k; c++) {
                if (!active[c])
                    continue;
                double s = 0;
                int m = 0;
                for (int v = 0; v < d.cols; v++) {
                    const double x = d.values[(size_t)i * d.cols + v], y = cen[(size_t)c * d.cols + v];
                    if (!std::isnan(x) && !std::isnan(y))
                        s += (x - y) * (x - y), m++;
                }
                if (m && (best < 0 || s / m < best_d))
                    best = c, best_d = s / m;
            }
            changed |= best != assign[i];
            assign[i] = best;
        }
        if (!changed)
            break;
        update_centres(d, k, assign, ones, cen, active);
    }
    return assign;
}

// Sign-invariant distances between all rows: the layout's targets. Pairs
// with nothing comparable get NaN, which locadj leaves alone.
std::vector<double> target_distances(const Tovrane &lib, const Dataset &d)
{
    const size_t n = d.rows;
    std::vector<double> target(n * n, 0.0);
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++) {
            double dist = nan;
            lib.sdist(d.cols, &d.values[i * d.cols], &d.values[j * d.cols], &dist);
            target[i * n + j] = dist;
        }
    return target;
}

double stress(const std::vector<double> &target, const std::vector<double> &pos, size_t n)
{
    double num = 0, den = 0;
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++) {
            const double t = target[i * n + j];
            if (std::isnan(t))
                continue;
            const double ex = pos[3 * i] - pos[3 * j], ey = pos[3 * i + 1] - pos[3 * j + 1], ez = pos[3 * i + 2] - pos[3 * j + 2];
            const double gap = t - std::sqrt(ex * ex + ey * ey + ez * ez);
            num += gap * gap;
            den += t * t;
        }
    return den > 0 ? num / den : 0;
}

// The host's layout loop: accumulators cleared every iteration, a step that
// shrinks as the layout settles, the stress reported as it falls.
std::vector<double> lay_out(const Tovrane &lib, const Dataset &d, int iterations, Random &rng, double &first,
                            double &last)
{
    const size_t n = d.rows;
    const std::vector<double> target = target_distances(lib, d);
    std::vector<double> known;
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            if (!std::isnan(target[i * n + j]))
                known.push_back(target[i * n + j]);
    std::nth_element(known.begin(), known.begin() + known.size() / 2, known.end());
    const double scale = known.empty() || known[known.size() / 2] <= 0 ? 1.0 : known[known.size() / 2];

    std::vector<double> pos(3 * n), dx(n), dy(n), dz(n);
    for (double &p : pos)
        p = (rng.uniform() - 0.5) * scale;
    std::printf("\nlayout: %zu points in 3-D towards their sdist distances (scale %.3f), %d iterations of locadj\n",
                n, scale, iterations);
    first = last = stress(target, pos, n);
    std::printf("  iteration %4d  stress %.4f\n", 0, first);
    for (int it = 1; it <= iterations; it++) {
        std::fill(dx.begin(), dx.end(), 0.0);
        std::fill(dy.begin(), dy.end(), 0.0);
        std::fill(dz.begin(), dz.end(), 0.0);
        const double step = 1.5 / n * (1.0 - 0.8 * (it - 1) / std::max(1, iterations));
        lib.locadj((int)n, 1, scale, target.data(), pos.data(), dx.data(), dy.data(), dz.data(), step);
        if (it % 25 == 0 || it == iterations) {
            last = stress(target, pos, n);
            std::printf("  iteration %4d  stress %.4f\n", it, last);
        }
    }
    return pos;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (int code = parse_options(argc, argv, o))
        return code < 0 ? 0 : code;

    Tovrane lib;
    std::string error;
    const std::string path = o.library.empty() ? default_library_path(argv[0]) : o.library;
    if (!load_tovrane(path, lib, error)) {
        std::fprintf(stderr, "tovrane-demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("libtovrane %d.%d loaded from %s\n", lib.major, lib.minor, path.c_str());

    Dataset data;
    if (o.input.empty()) {
        data = generate_maps(o.rows, 32, o.clusters, 0.03, o.seed);
    } else if (!read_matrix(o.input, data, error)) {
        std::fprintf(stderr, "tovrane-demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", data.description.c_str());
    if (o.clusters > data.rows) {
        std::fprintf(stderr, "tovrane-demo: %d clusters for %d rows\n", o.clusters, data.rows);
        return 1;
    }

    Random rng(o.seed * 7919 + 17);
    const std::vector<double> start = initial_centres(lib, data, o.clusters, rng);
    const Clustering c = cluster(lib, data, o.clusters, o.passes, start);
    const std::vector<int> blind = sign_blind_clusters(data, o.clusters, o.passes, start);
    print_cluster_table(data, o.clusters, c.assign, c.sign, blind);

    double first = 0, last = 0;
    const std::vector<double> pos = lay_out(lib, data, o.iterations, rng, first, last);

    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    const std::string svg = o.out + "/layout.svg", csv = o.out + "/assignments.csv";
    if (ec || !write_svg(svg, data, o.clusters, c.assign, c.sign, pos) || !write_csv(csv, data, c.assign, c.sign, pos)) {
        std::fprintf(stderr, "tovrane-demo: cannot write to %s\n", o.out.c_str());
        return 1;
    }
    std::printf("\nstress fell from %.4f to %.4f\n", first, last);
    std::printf("wrote %s\nwrote %s\n", svg.c_str(), csv.c_str());
    return 0;
}
