// e2e_bench: the real program and the plain baseline, measured in pairs on
// one private Xvfb display, never both running at once (measured-run.hpp
// says how); prints one line per program and pair, then the side-by-side
// table.

#include "bench/e2e/measured-run.hpp"
#include "bench/e2e/report.hpp"
#include "bench/e2e/samples-csv.hpp"
#include "harness/scratch-directory.hpp"
#include "harness/window-settings.hpp"
#include "harness/x-display.hpp"
#include "harness/xvfb-server.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef QUADREL_BENCH_PROGRAM
// QUADREL_BENCH_BASELINE, QUADREL_BENCH_MAILBOX_PEAKS and QUADREL_BENCH_SHIM too.
#error "QUADREL_BENCH_PROGRAM and the other QUADREL_BENCH_ paths must name the built files"
#endif

namespace {

using namespace quadrel::bench;

// Goes to standard error, with exit status 2, whenever parse throws.
constexpr const char* usage =
    "usage: e2e_bench [--pairs N] [--fps-seconds S] [--slice-seconds S] [--startups N] [--motions N]\n"
    "                 [--trains N] [--train-motions N] [--picture-motions N] [--burst N] [--peak-runs N]\n"
    "                 [--program PATH] [--baseline PATH] [--mailbox-peaks PATH] [--shim PATH] [--csv PATH]\n"
    "                 [--cpus LIST]\n"
    "Runs the program and the baseline in pairs on a private Xvfb display and prints the comparison,\n"
    "then the mailbox peaks of a burst in a build of the program that reports them (--peak-runs 0: none).\n"
    "--csv writes every measured sample there (samples-csv.hpp names the columns).\n"
    "--cpus starts every measured program under taskset -c LIST (e.g. 0,1); the display and the driver\n"
    "stay where they are.\n";

// Each Subject holds a display name, a path and the window title to wait for. The program and the
// mailbox-peaks build share a title, which works because the peaks build starts only after the
// pairs have closed.
struct Options {
  int pairs = 5;
  int peakRuns = 3;
  RunSettings settings;
  Subject program{"program", QUADREL_BENCH_PROGRAM, quadrel::harness::windowTitle};
  Subject baseline{"baseline", QUADREL_BENCH_BASELINE, "Quadrel baseline"};
  Subject mailboxPeaks{"mailbox-peaks build", QUADREL_BENCH_MAILBOX_PEAKS, quadrel::harness::windowTitle};
  std::string shim = QUADREL_BENCH_SHIM;
  std::string csv;
  std::string cpus;  // taskset's list for the measured programs; empty: unpinned
};

// Derives straight from std::exception, not std::logic_error, so the handler around the number
// conversions does not catch it; main must list it before its std::exception handler.
struct UsageError : std::exception {};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Each flag takes a value, so a flag in last place is a usage error, whatever its name.
    if (i + 1 >= argc) throw UsageError();
    const std::string value = argv[++i];
    try {
      // The startups flag counts the pair's own start too, hence the minus one: 3 stores 2 extra
      // starts and 1 stores none.
      if (flag == "--pairs") options.pairs = std::stoi(value);
      else if (flag == "--fps-seconds") options.settings.fpsSeconds = std::stod(value);
      else if (flag == "--slice-seconds") options.settings.sliceSeconds = std::stod(value);
      else if (flag == "--startups") options.settings.extraStartups = std::stoi(value) - 1;
      else if (flag == "--motions") options.settings.motions = std::stoi(value);
      else if (flag == "--trains") options.settings.trains = std::stoi(value);
      else if (flag == "--train-motions") options.settings.trainMotions = std::stoi(value);
      else if (flag == "--picture-motions") options.settings.pictureMotions = std::stoi(value);
      else if (flag == "--burst") options.settings.burstMotions = std::stoi(value);
      else if (flag == "--peak-runs") options.peakRuns = std::stoi(value);
      else if (flag == "--program") options.program.path = value;
      else if (flag == "--baseline") options.baseline.path = value;
      else if (flag == "--mailbox-peaks") options.mailboxPeaks.path = value;
      else if (flag == "--shim") options.shim = value;
      else if (flag == "--csv") options.csv = value;
      else if (flag == "--cpus" && !value.empty()) options.cpus = value;
      else throw UsageError();
    } catch (const std::logic_error&) {
      // stoi and stod report text that is no number, or one out of range, with exceptions derived
      // from std::logic_error; both end up as the usage message.
      throw UsageError();
    }
  }
  // A startups value of 0 has become -1 by now and is refused here. Zero is allowed for the peak
  // runs, where it means skipping them.
  if (options.pairs < 1 || options.peakRuns < 0 || options.settings.fpsSeconds <= 0 ||
      options.settings.sliceSeconds <= 0 || options.settings.extraStartups < 0 || options.settings.motions < 1 ||
      options.settings.trains < 1 || options.settings.trainMotions < 1 || options.settings.pictureMotions < 1 ||
      options.settings.burstMotions < 1)
    throw UsageError();
  return options;
}

// Takes the first matching line and skips the colon and the space after it.
std::string cpuModel() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

// The count after p99.9 covers motions strictly slower than slowMotionMs. A burst time of -1 means
// that the burst's last line never came.
void printRun(int pair, const Subject& subject, const RunFigures& r) {
  std::printf(
      "pair %d %-8s  start-up %6.1f ms  %7.1f fps  %6.1f us CPU/frame  latency median %.3f p99 %.3f "
      "p99.9 %.3f ms, %zu over %g ms  train median %.3f p90 %.3f ms  picture median %.0f frames %.3f ms  "
      "burst %zu lines in %.1f ms, %.0f frames  peak RSS %.2f MiB\n",
      pair, subject.name.c_str(), r.startupMs, r.fps, r.cpuUsPerFrame, percentile(r.latencyMs, 50),
      percentile(r.latencyMs, 99), percentile(r.latencyMs, 99.9),
      static_cast<std::size_t>(
          std::count_if(r.latencyMs.begin(), r.latencyMs.end(), [](double ms) { return ms > slowMotionMs; })),
      slowMotionMs, percentile(r.trainMs, 50), percentile(r.trainMs, 90), percentile(r.pictureFrames, 50),
      percentile(r.pictureMs, 50), r.burstLines, r.burstMs, r.burstFrames, r.peakRssMiB);
  if (!r.stderrText.empty())
    std::printf("  %s wrote on standard error:\n%s\n", subject.name.c_str(), r.stderrText.c_str());
  std::fflush(stdout);
}

// The peaks of both mailboxes over a few bursts of the measuring build,
// each run alone.
void printMailboxPeaks(quadrel::harness::XDisplay& x, const Options& options, const RunEnvironment& environment) {
  std::vector<double> pointerEvents;
  std::vector<double> markers;
  for (int run = 0; run < options.peakRuns; ++run) {
    // Throws when the burst loses a line or no peaks are reported, which ends the whole benchmark
    // with status 1.
    const MailboxPeaks peaks = burstMailboxPeaks(x, options.mailboxPeaks, environment, options.settings);
    pointerEvents.push_back(static_cast<double>(peaks.pointerEventMailbox));
    markers.push_back(static_cast<double>(peaks.markerQueue));
  }
  std::printf(
      "\nMailbox peaks in a burst of %d motions (%s, %d runs): pointerEventMailbox median %.0f max %.0f, "
      "markerQueue median %.0f max %.0f\n",
      options.settings.burstMotions, options.mailboxPeaks.path.c_str(), options.peakRuns, median(pointerEvents),
      percentile(pointerEvents, 100), median(markers), percentile(markers, 100));
}

// Window places that keep the two windows of a pair apart.
constexpr int firstWindowX = 20;
// The second window starts 620 pixels to the right of the first, so windows up to that width do
// not overlap.
constexpr int secondWindowX = 640;
constexpr int windowY = 20;

// Warms both programs up, measures the pairs, then prints the report, writes the samples and
// measures the mailbox peaks. Any failure on the way is an exception that main turns into status
// 1.
int run(const Options& options) {
  std::printf("End-to-end: %s against %s, %d pairs on one Xvfb display; %u CPUs, %s\n", options.program.path.c_str(),
              options.baseline.path.c_str(), options.pairs, std::thread::hardware_concurrency(), cpuModel().c_str());
  // The measured programs inherit this variable from the driver, and it affects their CPU figures,
  // so the heading records it.
  const char* renderThreads = std::getenv("LP_NUM_THREADS");
  std::printf("Programs %s; llvmpipe's render threads: %s\n",
              options.cpus.empty() ? "unpinned" : ("pinned to CPUs " + options.cpus).c_str(),
              renderThreads != nullptr ? ("LP_NUM_THREADS=" + std::string(renderThreads)).c_str() : "its default");
  std::fflush(stdout);

  // Declared before the connection to it, so that on leaving, even through an exception, the
  // connection is closed first and the server last.
  quadrel::harness::XvfbServer server;
  quadrel::harness::XDisplay x(server.display());
  // A folder of the run's own for the shader cache.
  const quadrel::harness::ScratchDirectory cache("quadrel-bench-cache");
  const RunEnvironment environment{server.display(), options.shim, cache.path(), options.cpus};

  // The first start of each fills the shader cache and the page cache.
  warmUp(x, options.program, environment, options.settings);
  warmUp(x, options.baseline, environment, options.settings);

  std::vector<RunFigures> program;
  std::vector<RunFigures> baseline;
  for (int pair = 1; pair <= options.pairs; ++pair) {
    // Which one starts first alternates from pair to pair.
    const bool programFirst = pair % 2 == 1;
    // Pair 1 starts the program first, pair 2 the baseline, so neither gains from always having
    // the same place.
    const Subject& first = programFirst ? options.program : options.baseline;
    const Subject& second = programFirst ? options.baseline : options.program;
    ProgramUnderTest a(x, first, environment, options.settings, firstWindowX, windowY);
    // The first program is stopped before the second starts, so it takes no CPU time from that
    // start-up. Both have to be stopped when measurePair begins, since it resumes one at a time.
    a.pause();
    ProgramUnderTest b(x, second, environment, options.settings, secondWindowX, windowY);
    b.pause();
    // Closes both programs at its end; after this only their figures are of use.
    measurePair(a, b, options.settings);
    // Undoes the alternation, so that each result goes to its own list: in pair 2 the program is
    // b, so p refers to b.
    ProgramUnderTest& p = programFirst ? a : b;
    ProgramUnderTest& q = programFirst ? b : a;
    program.push_back(p.figures());
    baseline.push_back(q.figures());
    // Start-up is the noisiest figure: a few more starts of each, alone.
    std::vector<double> programStartups{program.back().startupMs};
    // Each list begins with the pair's own start, and startupsInTurn appends the same number to
    // both: with 2 extra starts, each median is taken over 3 values.
    std::vector<double> baselineStartups{baseline.back().startupMs};
    startupsInTurn(x, options.program, options.baseline, environment, options.settings, programStartups,
                   baselineStartups);
    // The median replaces the single start before the run is printed; the separate times are kept
    // beside it in startupsMs.
    program.back().startupMs = median(programStartups);
    baseline.back().startupMs = median(baselineStartups);
    program.back().startupsMs = programStartups;
    baseline.back().startupsMs = baselineStartups;
    printRun(pair, options.program, program.back());
    printRun(pair, options.baseline, baseline.back());
  }

  std::printf("\n");
  // Missed targets are only reported: the exit status stays 0, so a calling script has to read the
  // output to notice them.
  const int missed = printReport(stdout, program, baseline, options.settings);
  std::printf("%s\n", missed == 0 ? "All targets met." : (std::to_string(missed) + " target(s) missed.").c_str());
  if (!options.csv.empty()) writeSamplesCsv(options.csv, program, baseline);
  // Comes last, so a failing peaks run leaves the report and the samples already written. The
  // check also keeps the medians from being taken over empty lists.
  if (options.peakRuns > 0) printMailboxPeaks(x, options, environment);
  return 0;
}

}  // namespace

// Catching here also makes sure the stack unwinds on a failure, so the destructors of the server,
// the display connection and the scratch folder run.
int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const UsageError&) {
    std::fputs(usage, stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e_bench: %s\n", e.what());
    return 1;
  }
}
