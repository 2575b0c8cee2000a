// ProgramUnderTest: start-up, pause and resume, the input measurements, the pair in alternating slices.
#include "bench/e2e/measured-run.hpp"

#include "harness/timeouts.hpp"
#include "harness/window-settings.hpp"
#include "harness/x-display.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace quadrel::bench {
namespace {

using harness::Clock;
using harness::eventTimeout;
using harness::exitTimeout;
using harness::parkPointer;
using harness::startTimeout;
using harness::windowSize;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr milliseconds burstStallTimeout{3000};
constexpr milliseconds stopTimeout{2000};
// After SIGCONT, before a slice is counted: the program picks up again.
constexpr double resumeSettleSeconds = 0.03;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double millis(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }
std::int64_t monotonicNs(Clock::time_point t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}
void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

struct Point {
  int x;
  int y;
};

// Pointer positions inside the window, each one different from the last.
Point latencyPoint(int i) { return {40 + (i * 37) % 420, 40 + (i * 53) % 420}; }
Point burstPoint(int i) { return {20 + (i * 7) % 460, 20 + (i * 13) % 460}; }

// Random pauses between single motions, the same sequence for every run,
// so that the motions fall on all phases of the frame loop. Trains wait
// longer, so that they fall on all phases of the program's 20 ms time
// slice too.
class Pauses {
 public:
  explicit Pauses(int highUs = 4500) : spread_(500, highUs) {}
  void next() { std::this_thread::sleep_for(std::chrono::microseconds(spread_(random_))); }

 private:
  std::minstd_rand random_{20240607};
  std::uniform_int_distribution<int> spread_;
};
constexpr int trainPauseHighUs = 20500;

// The scheduler state of a process: 'T' once a SIGSTOP has taken effect.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

// The driver's environment with the run's display, shim, swap log and
// shader cache; under taskset when the run pins its programs (taskset
// sets the affinity and execs the program, which keeps its process id).
harness::LaunchOptions launchOptions(const std::string& path, const RunEnvironment& run, const SwapLogFile& log) {
  harness::LaunchOptions options;
  options.program = path;
  if (!run.cpus.empty()) options.wrapper = {"taskset", "-c", run.cpus};
  options.env = {{"DISPLAY", run.display},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"LD_PRELOAD", run.shim},
                 {swapLogVariable, log.path()},
                 {"MESA_SHADER_CACHE_DIR", run.shaderCache}};
  return options;
}

}  // namespace

ProgramUnderTest::ProgramUnderTest(harness::XDisplay& x, const Subject& subject, const RunEnvironment& environment,
                                   const RunSettings& settings, int windowX, int windowY)
    : x_(x), subject_(subject), settings_(settings) {
  parkPointer(x_);
  process_ = std::make_unique<harness::ChildProcess>(launchOptions(subject_.path, environment, log_));
  const auto deadline = Clock::now() + startTimeout;
  while (log_.count().swaps == 0) {
    if (Clock::now() > deadline || process_->waitForExit(milliseconds(0))) throw failure("no frame was swapped");
    std::this_thread::sleep_for(milliseconds(1));
  }
  figures_.startupMs = millis(log_.firstSwapNs() - monotonicNs(process_->startedAt()));
  const auto window = x_.waitForWindow(subject_.title, startTimeout);
  if (!window) throw failure("no window titled \"" + subject_.title + "\"");
  window_ = *window;
  x_.moveWindow(window_, windowX, windowY);
  const auto geometry = x_.geometry(window_);
  if (!geometry) throw failure("the window went away");
  geometry_ = *geometry;
  sleepFor(settings_.warmupSeconds);
}

std::runtime_error ProgramUnderTest::failure(const std::string& what) const {
  return std::runtime_error(subject_.name + " (" + subject_.path + "): " + what + "\nits standard error:\n" +
                            (process_ ? process_->stderrText() : std::string()));
}

void ProgramUnderTest::pause() {
  ::kill(process_->pid(), SIGSTOP);
  const auto deadline = Clock::now() + stopTimeout;
  while (processState(process_->pid()) != 'T') {
    if (Clock::now() > deadline) {
      std::string what = "it did not stop on SIGSTOP (state ";
      what += processState(process_->pid());
      if (const auto status = process_->waitForExit(milliseconds(0)))
        what += status->exited ? "; it had exited with status " + std::to_string(status->code)
                               : "; it had been killed by signal " + std::to_string(status->signal);
      throw failure(what + ")");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void ProgramUnderTest::resume() { ::kill(process_->pid(), SIGCONT); }

ProgramUnderTest::Sample ProgramUnderTest::sample() const {
  return {log_.count(), static_cast<double>(process_->cpuTime().count())};
}

void ProgramUnderTest::moveTo(int x, int y) { x_.movePointer(geometry_.x + x, geometry_.y + y); }

// The pointer enters the window; the motions after it are timed.
void ProgramUnderTest::enterWindow() {
  const std::size_t before = process_->stdoutLineCount();
  moveTo(250, 250);
  if (!process_->waitForStdoutLine(before + 1, eventTimeout))
    throw failure("no line for the pointer entering the window");
  std::this_thread::sleep_for(milliseconds(50));
}

void ProgramUnderTest::measureLatency(int motions) {
  enterWindow();
  Pauses pauses;
  for (int i = 0; i < motions; ++i) {
    pauses.next();
    const std::size_t before = process_->stdoutLineCount();
    const Point p = latencyPoint(i);
    const Clock::time_point sent = Clock::now();
    moveTo(p.x, p.y);
    const auto line = process_->waitForStdoutLine(before + 1, eventTimeout);
    if (!line) throw failure("no line for motion " + std::to_string(i));
    figures_.latencyMs.push_back(millis(*line - sent));
  }
  parkPointer(x_);
}

// Trains of quick motions, as a fast mouse gives them: each train's motions
// go out with one round trip, so that they arrive together, in one poll of
// the program's loop; timed from just before the first XTest request to
// the arrival of the train's last line.
void ProgramUnderTest::measureTrains(int trains) {
  enterWindow();
  Display* display = x_.raw();
  const int screen = DefaultScreen(display);
  Pauses pauses(trainPauseHighUs);
  int point = 0;
  for (int train = 0; train < trains; ++train) {
    pauses.next();
    const std::size_t before = process_->stdoutLineCount();
    const Clock::time_point sent = Clock::now();
    for (int i = 0; i < settings_.trainMotions; ++i) {
      const Point p = latencyPoint(point++);
      XTestFakeMotionEvent(display, screen, geometry_.x + p.x, geometry_.y + p.y, CurrentTime);
    }
    XSync(display, False);
    const auto last =
        process_->waitForStdoutLine(before + static_cast<std::size_t>(settings_.trainMotions), eventTimeout);
    if (!last) throw failure("no last line for train " + std::to_string(train));
    figures_.trainMs.push_back(millis(*last - sent));
  }
  parkPointer(x_);
}

// Two intersections far apart; the pointer goes to one and then the other,
// and the frame that first shows the red square at the new one is timed.
void ProgramUnderTest::measurePicture(int motions) {
  constexpr Point places[2] = {{125, 125}, {375, 375}};
  constexpr std::uint32_t red = 0xff0000;
  constexpr std::uint32_t tolerance = 60;
  enterWindow();
  Pauses pauses;
  for (int i = -1; i < motions; ++i) {  // the first motion only places the square
    const Point target = places[(i + 2) % 2];
    pauses.next();
    const std::size_t before = process_->stdoutLineCount();
    const std::uint64_t swapsBefore = log_.count().swaps;
    const std::uint32_t serial = log_.armProbe(target.x - 2, target.y - 2, windowSize, red, tolerance);
    const Clock::time_point sent = Clock::now();
    moveTo(target.x, target.y);
    std::uint64_t swap = 0;
    std::int64_t shownNs = 0;
    const auto deadline = sent + eventTimeout;
    while (!log_.seen(serial, swap, shownNs)) {
      if (Clock::now() > deadline) throw failure("the square never showed up");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!process_->waitForStdoutLine(before + 1, eventTimeout)) throw failure("no line for a motion");
    if (i < 0) continue;
    figures_.pictureFrames.push_back(static_cast<double>(swap - swapsBefore));
    figures_.pictureMs.push_back(millis(shownNs - monotonicNs(sent)));
  }
  parkPointer(x_);
}

// Motions as fast as XTest takes them, straight through Xlib.
void ProgramUnderTest::measureBurst() {
  enterWindow();
  Display* display = x_.raw();
  const int screen = DefaultScreen(display);
  const std::size_t before = process_->stdoutLineCount();
  const std::uint64_t swapsBefore = log_.count().swaps;
  const Clock::time_point sent = Clock::now();
  for (int i = 0; i < settings_.burstMotions; ++i) {
    const Point p = burstPoint(i);
    XTestFakeMotionEvent(display, screen, geometry_.x + p.x, geometry_.y + p.y, CurrentTime);
  }
  XSync(display, False);

  // Waits for the last line, or gives up once lines stop coming.
  const std::size_t wanted = before + static_cast<std::size_t>(settings_.burstMotions);
  std::size_t seen = process_->stdoutLineCount();
  Clock::time_point progress = Clock::now();
  std::optional<Clock::time_point> last;
  std::uint64_t swapsUntilLast = 0;
  while (!(last = process_->waitForStdoutLine(wanted, milliseconds(100)))) {
    const std::size_t now = process_->stdoutLineCount();
    if (now != seen) {
      seen = now;
      progress = Clock::now();
    } else if (Clock::now() - progress > burstStallTimeout) {
      break;
    }
  }
  if (last) swapsUntilLast = log_.count().swaps - swapsBefore;
  figures_.burstLines = process_->stdoutLineCount() - before;
  figures_.burstFrames = static_cast<double>(swapsUntilLast);
  figures_.burstMs = last ? millis(*last - sent) : -1.0;
  parkPointer(x_);
}

void ProgramUnderTest::recordPeakMemoryAndClose() {
  figures_.peakRssMiB = static_cast<double>(process_->peakResidentBytes()) / (1024.0 * 1024.0);
  x_.sendDeleteWindow(window_);
  if (!process_->waitForExit(exitTimeout)) throw failure("it did not end when closed");
  parkPointer(x_);
  figures_.stderrText = process_->stderrText();
}

void warmUp(harness::XDisplay& x, const Subject& subject, const RunEnvironment& environment,
            const RunSettings& settings) {
  RunSettings quick = settings;
  quick.warmupSeconds = 0;
  ProgramUnderTest program(x, subject, environment, quick, 0, 0);
  program.measurePicture(1);
  program.recordPeakMemoryAndClose();
}

void startupsInTurn(harness::XDisplay& x, const Subject& a, const Subject& b, const RunEnvironment& environment,
                    const RunSettings& settings, std::vector<double>& aTimes, std::vector<double>& bTimes) {
  RunSettings quick = settings;
  quick.warmupSeconds = 0;
  for (int start = 0; start < 2 * settings.extraStartups; ++start) {
    const bool first = ((start + 1) / 2) % 2 == 0;
    ProgramUnderTest program(x, first ? a : b, environment, quick, 0, 0);
    (first ? aTimes : bTimes).push_back(program.figures().startupMs);
    program.recordPeakMemoryAndClose();
  }
}

MailboxPeaks burstMailboxPeaks(harness::XDisplay& x, const Subject& subject, const RunEnvironment& environment,
                               const RunSettings& settings) {
  ProgramUnderTest program(x, subject, environment, settings, 0, 0);
  program.measureBurst();
  program.recordPeakMemoryAndClose();
  const RunFigures& figures = program.figures();
  if (figures.burstLines != static_cast<std::size_t>(settings.burstMotions))
    throw std::runtime_error(subject.path + ": " + std::to_string(figures.burstLines) + " lines for " +
                             std::to_string(settings.burstMotions) + " motions");
  MailboxPeaks peaks;
  const std::string& err = figures.stderrText;
  const std::size_t at = err.rfind("mailbox peaks: ");
  if (at == std::string::npos ||
      std::sscanf(err.c_str() + at, "mailbox peaks: pointerEventMailbox %zu, markerQueue %zu",
                  &peaks.pointerEventMailbox, &peaks.markerQueue) != 2)
    throw std::runtime_error(subject.path + " reported no mailbox peaks; its standard error:\n" + err);
  return peaks;
}

namespace {

// Runs `step` on a and b in turn, 2 * slices times (a b b a a b ...), so
// that each goes first as often as second; the one not running is stopped.
void inTurn(ProgramUnderTest& a, ProgramUnderTest& b, int slices,
            const std::function<void(ProgramUnderTest&, int which)>& step) {
  ProgramUnderTest* programs[2] = {&a, &b};
  for (int slice = 0; slice < 2 * slices; ++slice) {
    const int which = ((slice + 1) / 2) % 2;
    ProgramUnderTest& program = *programs[which];
    program.resume();
    step(program, which);
    program.pause();
  }
}

void countFramesInTurn(ProgramUnderTest& a, ProgramUnderTest& b, const RunSettings& settings) {
  struct Totals {
    double frames = 0;
    double seconds = 0;
    double cpuNs = 0;
  };
  Totals totals[2];
  const int slices = std::max(1, static_cast<int>(settings.fpsSeconds / settings.sliceSeconds + 0.5));
  inTurn(a, b, slices, [&](ProgramUnderTest& program, int which) {
    sleepFor(resumeSettleSeconds);
    const ProgramUnderTest::Sample first = program.sample();
    sleepFor(settings.sliceSeconds);
    const ProgramUnderTest::Sample last = program.sample();
    const double frames = static_cast<double>(last.swaps.swaps - first.swaps.swaps);
    const double seconds = static_cast<double>(last.swaps.lastSwapNs - first.swaps.lastSwapNs) / 1e9;
    totals[which].frames += frames;
    totals[which].seconds += seconds;
    if (seconds > 0) program.figures().sliceFps.push_back(frames / seconds);
    totals[which].cpuNs += last.cpuNs - first.cpuNs;
  });
  ProgramUnderTest* programs[2] = {&a, &b};
  for (int which = 0; which < 2; ++which) {
    RunFigures& figures = programs[which]->figures();
    figures.fps = totals[which].frames / totals[which].seconds;
    figures.cpuUsPerFrame = totals[which].cpuNs / 1e3 / totals[which].frames;
  }
}

// `total` split into `blocks` nearly equal parts; part `index` of them.
int share(int total, int blocks, int index) { return total / blocks + (index < total % blocks ? 1 : 0); }

}  // namespace

void measurePair(ProgramUnderTest& a, ProgramUnderTest& b, const RunSettings& settings) {
  countFramesInTurn(a, b, settings);
  const int blocks = std::max(1, settings.blocks);
  int done[2] = {0, 0};
  inTurn(a, b, blocks, [&](ProgramUnderTest& program, int which) {
    sleepFor(resumeSettleSeconds);
    program.measureLatency(share(settings.motions, blocks, done[which]++));
  });
  done[0] = done[1] = 0;
  inTurn(a, b, blocks, [&](ProgramUnderTest& program, int which) {
    sleepFor(resumeSettleSeconds);
    program.measureTrains(share(settings.trains, blocks, done[which]++));
  });
  done[0] = done[1] = 0;
  inTurn(a, b, blocks, [&](ProgramUnderTest& program, int which) {
    sleepFor(resumeSettleSeconds);
    program.measurePicture(share(settings.pictureMotions, blocks, done[which]++));
  });
  for (ProgramUnderTest* program : {&a, &b}) {
    program->resume();
    sleepFor(resumeSettleSeconds);
    program->measureBurst();
    program->recordPeakMemoryAndClose();
  }
}

}  // namespace quadrel::bench
