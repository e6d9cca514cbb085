#include "dataset.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace {
constexpr double pi = 3.14159265358979323846;
}

uint64_t Random::next()
{
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double Random::uniform() { return (double)(next() >> 11) * 0x1p-53; }

double Random::normal()
{
    const double u = 1.0 - uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * pi * v);
}

int Random::below(int n) { return (int)(uniform() * n); }

Dataset generate_maps(int rows, int sensors, int groups, double missing, uint64_t seed)
{
    Random rng(seed);
    // Electrodes on the upper half of a unit sphere, spread by a spiral.
    std::vector<double> sx(sensors), sy(sensors), sz(sensors);
    for (int s = 0; s < sensors; s++) {
        const double z = 1.0 - (s + 0.5) / sensors, r = std::sqrt(1 - z * z), a = s * 2.399963229728653;
        sx[s] = r * std::cos(a), sy[s] = r * std::sin(a), sz[s] = z;
    }
    // Each prototype: a dipole-like gradient plus a focal bump, unit RMS.
    std::vector<double> proto((size_t)groups * sensors);
    for (int g = 0; g < groups; g++) {
        const double ga = 2 * pi * g / groups + rng.uniform() * 0.3, gz = rng.uniform() * 0.6 - 0.3;
        const double dx = std::cos(ga), dy = std::sin(ga);
        const double ca = ga + pi * (0.5 + rng.uniform()), cr = 0.4 + 0.4 * rng.uniform();
        const double cx = cr * std::cos(ca), cy = cr * std::sin(ca), cz = std::sqrt(1 - cr * cr);
        double ss = 0;
        for (int s = 0; s < sensors; s++) {
            const double bump = std::exp(-((sx[s] - cx) * (sx[s] - cx) + (sy[s] - cy) * (sy[s] - cy) +
                                           (sz[s] - cz) * (sz[s] - cz)) / 0.3);
            const double v = sx[s] * dx + sy[s] * dy + sz[s] * gz + 1.5 * bump;
            proto[(size_t)g * sensors + s] = v;
            ss += v * v;
        }
        for (int s = 0; s < sensors; s++)
            proto[(size_t)g * sensors + s] /= std::sqrt(ss / sensors);
    }
    Dataset d;
    d.rows = rows;
    d.cols = sensors;
    d.values.resize((size_t)rows * sensors);
    for (int s = 0; s < sensors; s++)
        d.columns.push_back("E" + std::to_string(s + 1));
    for (int i = 0; i < rows; i++) {
        const int g = rng.below(groups);
        const double polarity = rng.uniform() < 0.5 ? -1 : 1, amplitude = 0.6 + 0.8 * rng.uniform();
        for (int s = 0; s < sensors; s++)
            d.values[(size_t)i * sensors + s] =
                rng.uniform() < missing ? std::numeric_limits<double>::quiet_NaN()
                                        : polarity * amplitude * proto[(size_t)g * sensors + s] + 0.5 * rng.normal();
        d.truth.push_back(g);
        d.names.push_back("map" + std::to_string(i + 1));
    }
    std::ostringstream desc;
    desc << "built-in data: " << rows << " scalp maps over " << sensors << " sensors, " << groups
         << " prototype topographies of either polarity, " << missing * 100 << "% missing (seed " << seed << ")";
    d.description = desc.str();
    return d;
}

namespace {

std::string trim(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<std::string> split(const std::string &line, char sep)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep))
        fields.push_back(trim(field));
    if (!line.empty() && line.back() == sep)
        fields.push_back("");
    return fields;
}

bool is_missing(const std::string &f)
{
    if (f.empty())
        return true;
    std::string lower;
    for (char c : f)
        lower += (char)std::tolower((unsigned char)c);
    return lower == "nan";
}

bool parse_number(const std::string &f, double &v)
{
    if (is_missing(f)) {
        v = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    char *end = nullptr;
    errno = 0;
    v = std::strtod(f.c_str(), &end);
    return end && *end == '\0' && end != f.c_str();
}

} // namespace

bool read_matrix(const std::string &path, Dataset &out, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    std::vector<std::pair<int, std::string>> lines; // line number, text
    std::string text;
    for (int number = 1; std::getline(in, text); number++)
        if (!trim(text).empty())
            lines.push_back({number, text});
    if (lines.empty()) {
        error = path + ": no data";
        return false;
    }
    const char sep = lines[0].second.find('\t') != std::string::npos ? '\t' : ',';
    auto where = [&](int line) { return path + ":" + std::to_string(line) + ": "; };

    // A header is a first line with a field that is neither a number nor missing
    // (past the first field, which may head a column of names).
    size_t first = 0;
    std::vector<std::string> head = split(lines[0].second, sep);
    bool header = false;
    for (size_t k = 1; k < head.size(); k++) {
        double v;
        header |= !parse_number(head[k], v);
    }
    if (header)
        first = 1;
    if (first >= lines.size()) {
        error = where(lines[0].first) + "a header and no rows";
        return false;
    }
    // Row names: the first field of the first data line is not a number.
    std::vector<std::string> probe = split(lines[first].second, sep);
    double v;
    const bool named = !parse_number(probe[0], v);
    const size_t width = probe.size();
    const int cols = (int)width - (named ? 1 : 0);
    if (cols < 1) {
        error = where(lines[first].first) + "no values";
        return false;
    }
    if (header && head.size() != width) {
        error = where(lines[0].first) + "header has " + std::to_string(head.size()) + " fields, rows have " +
                std::to_string(width);
        return false;
    }
    Dataset d;
    d.cols = cols;
    for (int c = 0; c < cols; c++)
        d.columns.push_back(header ? head[c + (named ? 1 : 0)] : "V" + std::to_string(c + 1));
    for (size_t l = first; l < lines.size(); l++) {
        const std::vector<std::string> f = split(lines[l].second, sep);
        if (f.size() != width) {
            error = where(lines[l].first) + "expected " + std::to_string(width) + " fields, found " +
                    std::to_string(f.size());
            return false;
        }
        d.names.push_back(named ? f[0] : "row" + std::to_string(d.rows + 1));
        for (size_t k = named ? 1 : 0; k < width; k++) {
            if (!parse_number(f[k], v)) {
                error = where(lines[l].first) + "field " + std::to_string(k + 1) + ": '" + f[k] + "' is not a number";
                return false;
            }
            d.values.push_back(v);
        }
        d.rows++;
    }
    d.description = path + ": " + std::to_string(d.rows) + " rows of " + std::to_string(cols) + " values";
    out = d;
    return true;
}
