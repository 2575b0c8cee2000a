#pragma once
// ProgramUnderTest and the pair runs: the measurements of one program on the
// benchmark's X display.
//
// A pair of runs starts both programs one after the other, each with the
// other stopped (SIGSTOP), so that only one of them ever runs. Frame rate,
// input latency and input-to-picture latency are then measured in short
// alternating slices, which cancels most of the drift of a shared machine.
// After that each in turn, the other still stopped, takes a burst of
// motions, has its peak memory read and is closed the way a window manager
// closes a window.

#include "bench/e2e/swap-log-file.hpp"
#include "harness/child-process.hpp"
#include "harness/x-display.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quadrel::bench {

struct Subject {
  std::string name;   // "program" or "baseline"
  std::string path;   // the executable
  std::string title;  // of its window
};

struct RunSettings {
  double warmupSeconds = 0.5;  // after the first frame, before anything is measured
  double fpsSeconds = 3.0;     // frame counting per program and run, in slices
  double sliceSeconds = 0.25;  // one slice of the frame count
  int motions = 200;           // single motions timed to their line
  int trains = 40;             // trains of quick motions timed to their last line
  int trainMotions = 5;        // motions of one train, sent together
  int pictureMotions = 40;     // single motions timed to their frame
  int blocks = 4;              // slices of the motions of one run
  int extraStartups = 3;       // start-ups alone per program and pair, besides the pair's own
  int burstMotions = 10000;    // motions sent back to back
};

struct RunFigures {
  double startupMs = 0;               // process start to the end of the first swap
  std::vector<double> startupsMs;     // every start of the pair, of which startupMs is the median
  double fps = 0;                     // swaps per second with no input
  std::vector<double> sliceFps;       // the same, one per slice
  double cpuUsPerFrame = 0;           // CPU time of all its threads per swap, same slices
  std::vector<double> latencyMs;      // motion to its line, one per motion
  std::vector<double> trainMs;        // a train's first motion to its last line, one per train
  std::vector<double> pictureFrames;  // swaps from a motion to the frame that shows it
  std::vector<double> pictureMs;      // the same in time
  double burstMs = 0;                 // first motion of the burst to its last line
  std::size_t burstLines = 0;         // lines that came out of the burst
  double burstFrames = 0;             // swaps from the burst's first motion to its last line
  double peakRssMiB = 0;              // VmHWM just before the close
  std::string stderrText;             // what the program said there, if anything
};

// What every program of the run shares: the display, the preloaded swap
// shim, a Mesa shader cache of the run's own, and the CPUs it may run on.
struct RunEnvironment {
  std::string display;
  std::string shim;
  std::string shaderCache;
  std::string cpus;  // a list for taskset -c (e.g. "0,1"); empty: wherever the driver may run
};

// One started program and its figures.
class ProgramUnderTest {
 public:
  // Starts the program with the pointer parked outside every window, waits
  // for its first frame (the start-up figure), moves its window to (x, y)
  // and lets it settle. Throws std::runtime_error on failure.
  ProgramUnderTest(harness::XDisplay& x, const Subject& subject, const RunEnvironment& environment,
                   const RunSettings& settings, int windowX, int windowY);

  const Subject& subject() const { return subject_; }
  RunFigures& figures() { return figures_; }

  // SIGSTOP and wait until it has stopped; SIGCONT.
  void pause();
  void resume();

  // Frames counted while it runs, and its CPU time, at this moment.
  struct Sample {
    SwapCount swaps;
    double cpuNs;
  };
  Sample sample() const;

  // Measuring steps, each while it runs. The pointer enters the window
  // first and is parked outside it again at the end.
  void measureLatency(int motions);
  void measureTrains(int trains);
  void measurePicture(int motions);
  void measureBurst();
  // The peak memory, then the close.
  void recordPeakMemoryAndClose();

 private:
  void moveTo(int x, int y);
  void enterWindow();
  std::runtime_error failure(const std::string& what) const;

  harness::XDisplay& x_;
  Subject subject_;
  RunSettings settings_;
  SwapLogFile log_;
  std::unique_ptr<harness::ChildProcess> process_;
  harness::WindowId window_ = 0;
  harness::Geometry geometry_;
  RunFigures figures_;
};

// Starts and closes the program once: fills the caches that the first
// start of a program fills. Throws on failure.
void warmUp(harness::XDisplay& x, const Subject& subject, const RunEnvironment& environment,
            const RunSettings& settings);

// Starts each of the two programs `settings.extraStartups` times alone, in
// turn (a b b a ...), waiting only for the first frame and closing it
// again; adds each start-up time to `aTimes` and `bTimes`.
void startupsInTurn(harness::XDisplay& x, const Subject& a, const Subject& b, const RunEnvironment& environment,
                    const RunSettings& settings, std::vector<double>& aTimes, std::vector<double>& bTimes);

// The peak lengths of the pointer path's mailboxes, as a measuring build
// of the program reports them at exit.
struct MailboxPeaks {
  std::size_t pointerEventMailbox = 0;
  std::size_t markerQueue = 0;
};

// Starts `subject`, a measuring build, alone; gives it one burst and closes
// it. Throws std::runtime_error if it reports no peaks or loses lines.
MailboxPeaks burstMailboxPeaks(harness::XDisplay& x, const Subject& subject, const RunEnvironment& environment,
                               const RunSettings& settings);

// A complete pair of runs on two started, paused programs. The frame count,
// the latency and the picture measurements go in alternating slices
// (a b b a a b ...), each program running alone while the other is stopped;
// then each in turn has its burst, its peak memory and its close.
void measurePair(ProgramUnderTest& a, ProgramUnderTest& b, const RunSettings& settings);

}  // namespace quadrel::bench
