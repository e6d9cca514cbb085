// report.h - what the demo shows: the cluster table with agreement and the
// adjusted Rand index, the picture (layout plane and centre strips) and the
// table of assignments and coordinates.
#pragma once

#include "clustering.h"
#include "dataset.h"
#include "layout.h"

#include <string>
#include <vector>

// Share of rows whose cluster matches their true group under the best
// one-to-one pairing of clusters and groups (unassigned rows never match).
double agreement(const std::vector<int> &truth, const std::vector<int> &clusters, int k);

// Adjusted Rand index of two labelings; -1 labels form one more class.
double adjusted_rand_index(const std::vector<int> &a, const std::vector<int> &b);

void print_cluster_table(const Dataset &d, int k, const std::vector<int> &assign, const std::vector<int> &sign,
                         const std::vector<int> &sign_blind);

// The picture: the layout's principal plane with axes, a caption, a legend
// in as many columns as it needs, and a panel of the centres' values.
bool write_svg(const std::string &path, const Dataset &d, int k, const Clustering &c, const Layout &layout,
               const std::vector<std::string> &caption);

bool write_csv(const std::string &path, const Dataset &d, const Clustering &c, const Layout &layout);
