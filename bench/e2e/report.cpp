// percentile, median and the side-by-side table of the end-to-end benchmark.
#include "bench/e2e/report.hpp"

#include "threads/scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace quadrel::bench {
namespace {

// How a figure of the program is held against the baseline's.
enum class Target {
  None,              // shown for information
  RatioAtLeast,      // program / baseline >= limit
  RatioAtMost,       // program / baseline <= limit
  DifferenceAtMost,  // program - baseline <= limit
};

struct Row {
  std::string label;
  double program;
  double baseline;
  double ratio;       // program / baseline
  double difference;  // program - baseline
  Target target;
  double limit;
  std::string unit;  // of the limit of a difference
  int decimals;
};

using RunValue = std::function<double(const RunFigures&)>;
using RunValues = std::function<const std::vector<double>&(const RunFigures&)>;

// One value per run: the medians over the runs, and the medians of the
// ratios and differences within each pair, which a drift of the machine's
// speed from pair to pair does not touch.
Row perRun(std::string label, const std::vector<RunFigures>& program, const std::vector<RunFigures>& baseline,
           const RunValue& value, Target target, double limit, std::string unit, int decimals) {
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> ratios;
  std::vector<double> differences;
  for (std::size_t i = 0; i < program.size() && i < baseline.size(); ++i) {
    a.push_back(value(program[i]));
    b.push_back(value(baseline[i]));
    if (b.back() != 0) ratios.push_back(a.back() / b.back());
    differences.push_back(a.back() - b.back());
  }
  return {std::move(label), median(a), median(b), median(ratios), median(differences), target, limit, unit, decimals};
}

// All values of all runs together.
std::vector<double> pooled(const std::vector<RunFigures>& runs, const RunValues& values) {
  std::vector<double> all;
  // The accessor is called twice for one run, so it has to return a reference to the run's own
  // vector; begin and end of two copies would not belong together.
  for (const RunFigures& run : runs) all.insert(all.end(), values(run).begin(), values(run).end());
  return all;
}

// A percentile of all values of all runs of each program.
Row pooledPercentile(std::string label, const std::vector<RunFigures>& program, const std::vector<RunFigures>& baseline,
                     const RunValues& values, double p, Target target, double limit, std::string unit, int decimals) {
  const double a = percentile(pooled(program, values), p);
  const double b = percentile(pooled(baseline, values), p);
  return {std::move(label), a, b, b != 0 ? a / b : 0.0, a - b, target, limit, unit, decimals};
}

// How many values of all runs of each program lie above `limit`.
Row pooledCountAbove(std::string label, const std::vector<RunFigures>& program, const std::vector<RunFigures>& baseline,
                     const RunValues& values, double limit) {
  const auto above = [&](const std::vector<RunFigures>& runs) {
    const std::vector<double> all = pooled(runs, values);
    // Strictly above: with a limit of 15, a value of exactly 15 is not counted.
    return static_cast<double>(std::count_if(all.begin(), all.end(), [&](double v) { return v > limit; }));
  };
  const double a = above(program);
  const double b = above(baseline);
  // With a baseline count of 0 there is no ratio; NaN marks that for printReport, which prints a
  // dash. The target is None, so met never compares the NaN.
  return {std::move(label), a, b, b != 0 ? a / b : std::nan(""), a - b, Target::None, 0, "", 0};
}

std::string targetText(const Row& row) {
  char text[64];
  switch (row.target) {
    case Target::None:
      return "";
    case Target::RatioAtLeast:
      std::snprintf(text, sizeof text, "ratio >= %.2f", row.limit);
      break;
    case Target::RatioAtMost:
      std::snprintf(text, sizeof text, "ratio <= %.2f", row.limit);
      break;
    case Target::DifferenceAtMost:
      std::snprintf(text, sizeof text, "<= baseline + %g %s", row.limit, row.unit.c_str());
      break;
  }
  return text;
}

// Compares the stored, unrounded figures. None counts as met, so rows shown for information don't
// add to the number missed.
bool met(const Row& row) {
  switch (row.target) {
    case Target::None:
      return true;
    case Target::RatioAtLeast:
      return row.ratio >= row.limit;
    case Target::RatioAtMost:
      return row.ratio <= row.limit;
    case Target::DifferenceAtMost:
      // The small allowance absorbs rounding left by the subtraction: a limit of 4 still holds for
      // 4.0000000001.
      return row.difference <= row.limit + 1e-9;
  }
  return true;
}

}  // namespace

// Takes its values by copy, since it sorts them. The result is one of the values, without
// interpolation: for 40 values and p = 90 the rank is 36 and the index 35; p = 50 of 1, 2, 3, 4
// gives 2, where median gives 2.5.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Less a hair, so that a rank that is whole on paper (99.9 % of 1,000
  // values: 999) stays whole in floating point.
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()) - 1e-9);
  // p = 0 gives rank 0; raising it to 1 keeps the unsigned index from wrapping below zero.
  const std::size_t index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
  return values[std::min(index, values.size() - 1)];
}

// An even count averages the two middle values, so the result may be one that no run had. An empty
// input gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int printReport(std::FILE* out, const std::vector<RunFigures>& program, const std::vector<RunFigures>& baseline,
                const RunSettings& settings) {
  const auto latency = [](const RunFigures& r) -> const std::vector<double>& { return r.latencyMs; };
  const auto train = [](const RunFigures& r) -> const std::vector<double>& { return r.trainMs; };
  const auto frames = [](const RunFigures& r) -> const std::vector<double>& { return r.pictureFrames; };
  const auto pictureMs = [](const RunFigures& r) -> const std::vector<double>& { return r.pictureMs; };
  const std::string burst = "burst of " + std::to_string(settings.burstMotions) + " motions";
  const std::string trainOf = "train of " + std::to_string(settings.trainMotions) + " to last line";
  char slowMotions[64];
  std::snprintf(slowMotions, sizeof slowMotions, "input latency, motions over %g ms", slowMotionMs);

  // A train's later events, and a burst's last ones, may wait for the frame
  // loop's next safe point after a time-slice expiry: up to one time slice
  // and the frame under way then. That is what the program promises for
  // them, against the baseline's figure: one time slice more, and one frame
  // of the baseline's (its frame with no input, the median over the runs).
  std::vector<double> baselineFps;
  for (const RunFigures& run : baseline) baselineFps.push_back(run.fps);
  const double timeSliceMs = static_cast<double>(threads::timeSliceMicroseconds) / 1000.0;
  const double baselineFrameMs = median(baselineFps) > 0 ? 1000.0 / median(baselineFps) : 0.0;
  const double sliceAndFrameMs = std::round((timeSliceMs + baselineFrameMs) * 10.0) / 10.0;

  const std::vector<Row> rows = {
      perRun(
          "frames per second, no input", program, baseline, [](auto& r) { return r.fps; }, Target::RatioAtLeast, 0.97,
          "", 1),
      perRun(
          "CPU time per frame (us)", program, baseline, [](auto& r) { return r.cpuUsPerFrame; }, Target::None, 0, "",
          1),
      pooledPercentile("input latency, median (ms)", program, baseline, latency, 50, Target::RatioAtMost, 1.10, "", 3),
      pooledPercentile("input latency, p99 (ms)", program, baseline, latency, 99, Target::RatioAtMost, 1.10, "", 3),
      pooledPercentile("input latency, p99.9 (ms)", program, baseline, latency, 99.9, Target::None, 0, "", 3),
      pooledCountAbove(slowMotions, program, baseline, latency, slowMotionMs),
      pooledPercentile(trainOf + ", median (ms)", program, baseline, train, 50, Target::DifferenceAtMost,
                       sliceAndFrameMs, "ms", 3),
      pooledPercentile(trainOf + ", p90 (ms)", program, baseline, train, 90, Target::DifferenceAtMost, sliceAndFrameMs,
                       "ms", 3),
      pooledPercentile("input to picture, median (frames)", program, baseline, frames, 50, Target::DifferenceAtMost, 1,
                       "frame", 0),
      pooledPercentile("input to picture, p99 (frames)", program, baseline, frames, 99, Target::DifferenceAtMost, 1,
                       "frame", 0),
      pooledPercentile("input to picture, median (ms)", program, baseline, pictureMs, 50, Target::None, 0, "", 3),
      perRun(
          "start-up to first frame (ms)", program, baseline, [](auto& r) { return r.startupMs; }, Target::RatioAtMost,
          1.10, "", 1),
      perRun(
          "peak resident memory (MiB)", program, baseline, [](auto& r) { return r.peakRssMiB; },
          Target::DifferenceAtMost, 4, "MiB", 2),
      perRun(
          burst + ", to last line (ms)", program, baseline, [](auto& r) { return r.burstMs; }, Target::DifferenceAtMost,
          sliceAndFrameMs, "ms", 1),
      perRun(
          burst + ", frames to last line", program, baseline, [](auto& r) { return r.burstFrames; }, Target::None, 0,
          "", 0),
      perRun(
          burst + ", lines out", program, baseline, [](auto& r) { return static_cast<double>(r.burstLines); },
          Target::None, 0, "", 0),
  };

  std::fprintf(out, "%-46s %12s %12s %8s %9s  %-24s %s\n", "figure", "program", "baseline", "ratio", "diff", "target",
               "");
  int missed = 0;
  for (const Row& row : rows) {
    const bool ok = met(row);
    missed += ok ? 0 : 1;
    const std::string target = targetText(row);
    char ratio[16];
    if (std::isnan(row.ratio)) {
      std::snprintf(ratio, sizeof ratio, "%8s", "-");  // of a count that is 0 for the baseline
    } else {
      std::snprintf(ratio, sizeof ratio, "%8.3f", row.ratio);
    }
    std::fprintf(out, "%-46s %12.*f %12.*f %s %+9.*f  %-24s %s\n", row.label.c_str(), row.decimals, row.program,
                 row.decimals, row.baseline, ratio, row.decimals, row.difference, target.c_str(),
                 target.empty() ? "" : (ok ? "met" : "MISSED"));
  }
  std::fprintf(out,
               "Per-run figures: medians over the runs, ratio and diff the medians of those within each pair.\n"
               "Latencies: percentiles of all motions of all runs (%zu and %zu motions, %zu and %zu trains, %zu and "
               "%zu frame probes), ratio and diff of those.\n",
               pooled(program, latency).size(), pooled(baseline, latency).size(), pooled(program, train).size(),
               pooled(baseline, train).size(), pooled(program, frames).size(), pooled(baseline, frames).size());
  std::fprintf(out,
               "Train and burst targets: the baseline's figure, one time slice (%g ms) and one frame of the "
               "baseline's (%.1f ms at %.1f fps): a line may wait for the program's next safe point after a "
               "time-slice expiry.\n",
               timeSliceMs, baselineFrameMs, median(baselineFps));
  return missed;
}

}  // namespace quadrel::bench
