#pragma once
// The side-by-side table of the end-to-end benchmark: median figures of
// the program and the baseline, their ratio, and each target with whether
// this run met it.

#include "bench/e2e/measured-run.hpp"

#include <cstdio>
#include <vector>

namespace quadrel::bench {

// Single motions slower than this to their line are counted in the table:
// the tail beyond the p99, as a user would notice it.
inline constexpr double slowMotionMs = 15;

// Percentile (0 to 100) by nearest rank; 0 for no values.
double percentile(std::vector<double> values, double p);
double median(std::vector<double> values);

// Prints the table to `out`; returns the number of targets missed.
int printReport(std::FILE* out, const std::vector<RunFigures>& program, const std::vector<RunFigures>& baseline,
                const RunSettings& settings);

}  // namespace quadrel::bench
