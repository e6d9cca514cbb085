// report.h - what the demo shows: the cluster table, the layout picture
// and the table of assignments and coordinates.
#pragma once

#include "dataset.h"

#include <string>
#include <vector>

// Share of rows whose cluster matches their true group under the best
// one-to-one pairing of clusters and groups.
double agreement(const std::vector<int> &truth, const std::vector<int> &clusters, int k);

void print_cluster_table(const Dataset &d, int k, const std::vector<int> &assign, const std::vector<int> &sign,
                         const std::vector<int> &sign_blind);

bool write_svg(const std::string &path, const Dataset &d, int k, const std::vector<int> &assign,
               const std::vector<int> &sign, const std::vector<double> &pos);

bool write_csv(const std::string &path, const Dataset &d, const std::vector<int> &assign,
               const std::vector<int> &sign, const std::vector<double> &pos);
