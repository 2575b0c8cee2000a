#pragma once
// The end-to-end benchmark's measured samples, one CSV row each, for plots
// and for looking at more than the table's medians.
//
// Columns: subject (program or baseline), pair (from 1), figure, sample
// (from 0 within the figure of that subject and pair), value. The figures:
//   startup_ms        every start of that pair, the pair's own first
//   slice_fps         frame rate of each slice of the frame count
//   fps               frame rate of the pair, all its slices together
//   cpu_us_per_frame  CPU time of all its threads per frame, same slices
//   latency_ms        each single motion to its line
//   train_ms          each train of quick motions, its first motion to its last line
//   picture_frames    each probed motion to the frame that shows it, in swaps
//   picture_ms        the same in time
//   burst_ms          the burst's first motion to its last line
//   burst_lines       lines out of the burst
//   burst_frames      swaps from the burst's first motion to its last line
//   peak_rss_mib      peak resident memory before the close

#include "bench/e2e/measured-run.hpp"

#include <string>
#include <vector>

namespace quadrel::bench {

// Writes the samples of every pair to `path`, replacing the file. Throws
// std::runtime_error when it cannot be written.
void writeSamplesCsv(const std::string& path, const std::vector<RunFigures>& program,
                     const std::vector<RunFigures>& baseline);

}  // namespace quadrel::bench
