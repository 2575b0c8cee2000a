// The measured samples of the end-to-end benchmark as CSV.
#include "bench/e2e/samples-csv.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace quadrel::bench {
namespace {

// Flattens the figures of both subjects into one long CSV table. writeSamplesCsv opens a
// CsvWriter, which empties the file and writes the header, hands it each run through writeRun, and
// closes it last. A list becomes one row per element, a single figure one row with sample 0.
class CsvWriter {
 public:
  explicit CsvWriter(const std::string& path) : out_(path, std::ios::trunc), path_(path) {
    if (!out_) throw std::runtime_error("cannot write " + path);
    out_ << "subject,pair,figure,sample,value\n";
  }

  // An empty list leaves no row at all, not a zero.
  void rows(const char* subject, std::size_t pair, const char* figure, const std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) row(subject, pair, figure, i, values[i]);
  }
  void row(const char* subject, std::size_t pair, const char* figure, std::size_t sample, double value) {
    char text[32];
    // Six significant digits: 1234.5678 is written as 1234.57.
    std::snprintf(text, sizeof text, "%.6g", value);
    out_ << subject << ',' << pair << ',' << figure << ',' << sample << ',' << text << '\n';
  }

  // Row writes are not checked one by one: a failed stream stays failed, so the test after closing
  // catches them and the final flush. The destructor alone would lose such an error silently.
  void close() {
    out_.close();
    if (!out_) throw std::runtime_error("cannot write " + path_);
  }

 private:
  std::ofstream out_;
  std::string path_;
};

void writeRun(CsvWriter& csv, const char* subject, std::size_t pair, const RunFigures& r) {
  csv.rows(subject, pair, "startup_ms", r.startupsMs);
  csv.rows(subject, pair, "slice_fps", r.sliceFps);
  csv.row(subject, pair, "fps", 0, r.fps);
  csv.row(subject, pair, "cpu_us_per_frame", 0, r.cpuUsPerFrame);
  csv.rows(subject, pair, "latency_ms", r.latencyMs);
  csv.rows(subject, pair, "train_ms", r.trainMs);
  csv.rows(subject, pair, "picture_frames", r.pictureFrames);
  csv.rows(subject, pair, "picture_ms", r.pictureMs);
  csv.row(subject, pair, "burst_ms", 0, r.burstMs);
  csv.row(subject, pair, "burst_lines", 0, static_cast<double>(r.burstLines));
  csv.row(subject, pair, "burst_frames", 0, r.burstFrames);
  csv.row(subject, pair, "peak_rss_mib", 0, r.peakRssMiB);
}

}  // namespace

void writeSamplesCsv(const std::string& path, const std::vector<RunFigures>& program,
                     const std::vector<RunFigures>& baseline) {
  CsvWriter csv(path);
  // Separate loops, so lists of unequal length are each written in full.
  for (std::size_t i = 0; i < program.size(); ++i) writeRun(csv, "program", i + 1, program[i]);
  for (std::size_t i = 0; i < baseline.size(); ++i) writeRun(csv, "baseline", i + 1, baseline[i]);
  csv.close();
}

}  // namespace quadrel::bench
