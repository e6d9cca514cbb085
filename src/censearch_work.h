/*
 * censearch_work.h - private: the work the benchmarks' counting build of
 * the censearch kernel sets tallies (never the library's): lane-entries
 * summed for candidates and for current centres, the entries of the
 * candidates a full scan would measure, the lane-entries the lower bound
 * takes, the rows done at their current centre and the lane-entries
 * summed for the table that prunes them. The benchmarks include it in the
 * counting build's namespace.
 */
#ifndef TOVRANE_CENSEARCH_WORK_H
#define TOVRANE_CENSEARCH_WORK_H

#include <stddef.h>

namespace tovrane {

enum Work {
    lanes_summed,
    candidate_entries_summed,
    current_lanes_summed,
    candidate_entries_in_full,
    bound_lanes,
    rows_pruned,
    apart_lanes,
    work_kinds
};
void count_work(Work what, size_t n);

} // namespace tovrane

#endif
