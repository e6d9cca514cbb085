#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

double agreement(const std::vector<int> &truth, const std::vector<int> &clusters, int k)
{
    int groups = 0;
    for (int t : truth)
        groups = std::max(groups, t + 1);
    const int m = std::max(groups, k);
    std::vector<std::vector<int>> table(m, std::vector<int>(m, 0));
    for (size_t i = 0; i < truth.size(); i++)
        if (clusters[i] >= 0)
            table[clusters[i]][truth[i]]++;
    std::vector<int> perm(m);
    std::iota(perm.begin(), perm.end(), 0);
    int best = 0;
    if (m <= 8) { // every pairing
        do {
            int hits = 0;
            for (int c = 0; c < m; c++)
                hits += table[c][perm[c]];
            best = std::max(best, hits);
        } while (std::next_permutation(perm.begin(), perm.end()));
    } else { // greedy: the largest cell first
        std::vector<bool> used_c(m), used_g(m);
        for (int step = 0; step < m; step++) {
            int bc = -1, bg = -1;
            for (int c = 0; c < m; c++)
                for (int g = 0; g < m; g++)
                    if (!used_c[c] && !used_g[g] && (bc < 0 || table[c][g] > table[bc][bg]))
                        bc = c, bg = g;
            used_c[bc] = used_g[bg] = true;
            best += table[bc][bg];
        }
    }
    return truth.empty() ? 0 : (double)best / truth.size();
}

void print_cluster_table(const Dataset &d, int k, const std::vector<int> &assign, const std::vector<int> &sign,
                         const std::vector<int> &sign_blind)
{
    const bool known = !d.truth.empty();
    std::printf("\n%-8s %6s %6s %6s", "cluster", "size", "+1", "-1");
    if (known)
        std::printf("   %s", "main true group");
    std::printf("\n");
    int none = 0;
    for (int i = 0; i < d.rows; i++)
        none += assign[i] < 0;
    for (int c = 0; c < k; c++) {
        int size = 0, plus = 0, minus = 0;
        std::vector<int> groups(k + 1, 0);
        for (int i = 0; i < d.rows; i++)
            if (assign[i] == c) {
                size++;
                plus += sign[i] > 0;
                minus += sign[i] < 0;
                if (known && d.truth[i] <= k)
                    groups[d.truth[i]]++;
            }
        std::printf("%-8d %6d %6d %6d", c, size, plus, minus);
        if (known && size) {
            const int g = (int)(std::max_element(groups.begin(), groups.end()) - groups.begin());
            std::printf("   group %d (%.0f%% of the cluster)", g, 100.0 * groups[g] / size);
        }
        std::printf("\n");
    }
    if (none)
        std::printf("%-8s %6d\n", "none", none);
    if (known)
        std::printf("\nagreement with the true groups: sign-invariant %.1f%%, sign-blind %.1f%%\n",
                    100 * agreement(d.truth, assign, k), 100 * agreement(d.truth, sign_blind, k));
}

namespace {

const char *const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                               "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

// The two principal axes of the 3-D points, by power iteration on their
// covariance.
void principal_axes(const std::vector<double> &pos, double axes[2][3], double mean[3])
{
    const size_t n = pos.size() / 3;
    double cov[3][3] = {};
    for (int a = 0; a < 3; a++) {
        mean[a] = 0;
        for (size_t i = 0; i < n; i++)
            mean[a] += pos[3 * i + a] / n;
    }
    for (size_t i = 0; i < n; i++)
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++)
                cov[a][b] += (pos[3 * i + a] - mean[a]) * (pos[3 * i + b] - mean[b]);
    for (int k = 0; k < 2; k++) {
        double v[3] = {1, 0.5 + k, 0.25};
        for (int it = 0; it < 200; it++) {
            double w[3] = {};
            for (int a = 0; a < 3; a++)
                for (int b = 0; b < 3; b++)
                    w[a] += cov[a][b] * v[b];
            if (k == 1) { // keep it orthogonal to the first axis
                const double p = w[0] * axes[0][0] + w[1] * axes[0][1] + w[2] * axes[0][2];
                for (int a = 0; a < 3; a++)
                    w[a] -= p * axes[0][a];
            }
            const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            for (int a = 0; a < 3; a++)
                v[a] = norm > 0 ? w[a] / norm : (a == k);
        }
        for (int a = 0; a < 3; a++)
            axes[k][a] = v[a];
    }
}

} // namespace

bool write_svg(const std::string &path, const Dataset &d, int k, const std::vector<int> &assign,
               const std::vector<int> &sign, const std::vector<double> &pos)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const size_t n = pos.size() / 3;
    double axes[2][3], mean[3];
    principal_axes(pos, axes, mean);
    std::vector<double> u(n), v(n);
    double lo_u = 1e300, hi_u = -1e300, lo_v = 1e300, hi_v = -1e300;
    for (size_t i = 0; i < n; i++) {
        for (int a = 0; a < 3; a++) {
            u[i] += (pos[3 * i + a] - mean[a]) * axes[0][a];
            v[i] += (pos[3 * i + a] - mean[a]) * axes[1][a];
        }
        if (std::isfinite(u[i]) && std::isfinite(v[i])) {
            lo_u = std::min(lo_u, u[i]), hi_u = std::max(hi_u, u[i]);
            lo_v = std::min(lo_v, v[i]), hi_v = std::max(hi_v, v[i]);
        }
    }
    const double size = 600, margin = 30, legend = 190;
    const double span = std::max({hi_u - lo_u, hi_v - lo_v, 1e-12});
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n",
                 size + legend, size + 40, size + legend, size + 40);
    std::fprintf(f, "<title>libtovrane layout: %s</title>\n", escape(d.description).c_str());
    std::fprintf(f, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    std::fprintf(f, "<text x=\"%.0f\" y=\"24\" font-family=\"sans-serif\" font-size=\"15\">"
                    "Sign-invariant clusters, 3-D layout (principal plane)</text>\n", margin);
    std::fprintf(f, "<g transform=\"translate(0,30)\">\n");
    for (size_t i = 0; i < n; i++) {
        if (!std::isfinite(u[i]) || !std::isfinite(v[i]))
            continue;
        const double x = margin + (u[i] - lo_u) / span * (size - 2 * margin);
        const double y = margin + (v[i] - lo_v) / span * (size - 2 * margin);
        const char *colour = assign[i] >= 0 ? palette[assign[i] % 10] : "#000000";
        if (sign[i] < 0 && assign[i] >= 0) // a flipped match: an open ring
            std::fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", x, y, colour);
        else
            std::fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\" fill-opacity=\"0.8\"/>\n", x, y, colour);
    }
    std::fprintf(f, "</g>\n<g font-family=\"sans-serif\" font-size=\"13\">\n");
    double y = 60;
    for (int c = 0; c < k; c++, y += 22) {
        int members = 0;
        for (int a : assign)
            members += a == c;
        std::fprintf(f, "<circle cx=\"%.0f\" cy=\"%.0f\" r=\"6\" fill=\"%s\"/>\n", size + 10, y, palette[c % 10]);
        std::fprintf(f, "<text x=\"%.0f\" y=\"%.0f\">cluster %d (%d rows)</text>\n", size + 24, y + 4, c, members);
    }
    std::fprintf(f, "<circle cx=\"%.0f\" cy=\"%.0f\" r=\"5\" fill=\"#555\"/>\n", size + 10, y + 10);
    std::fprintf(f, "<text x=\"%.0f\" y=\"%.0f\">direct match (+1)</text>\n", size + 24, y + 14);
    std::fprintf(f, "<circle cx=\"%.0f\" cy=\"%.0f\" r=\"5\" fill=\"none\" stroke=\"#555\" stroke-width=\"1.5\"/>\n", size + 10, y + 32);
    std::fprintf(f, "<text x=\"%.0f\" y=\"%.0f\">flipped match (-1)</text>\n", size + 24, y + 36);
    std::fprintf(f, "</g>\n</svg>\n");
    return std::fclose(f) == 0;
}

bool write_csv(const std::string &path, const Dataset &d, const std::vector<int> &assign,
               const std::vector<int> &sign, const std::vector<double> &pos)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "row,name,cluster,sign,x,y,z%s\n", d.truth.empty() ? "" : ",true_group");
    for (int i = 0; i < d.rows; i++) {
        std::string name = d.names[i];
        if (name.find_first_of(",\"") != std::string::npos) {
            std::string q = "\"";
            for (char c : name)
                q += c == '"' ? std::string("\"\"") : std::string(1, c);
            name = q + "\"";
        }
        std::fprintf(f, "%d,%s,%d,%d,%.9g,%.9g,%.9g", i + 1, name.c_str(), assign[i], sign[i], pos[3 * i],
                     pos[3 * i + 1], pos[3 * i + 2]);
        if (!d.truth.empty())
            std::fprintf(f, ",%d", d.truth[i]);
        std::fprintf(f, "\n");
    }
    return std::fclose(f) == 0;
}
