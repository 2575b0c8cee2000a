// Standard output that fails under the program: a reader that goes away, a
// full device, a file size limit, a write that the system refuses with an
// error (through a preloaded write, write-fault.c) or interrupts once. The lines stop at the
// failure, the square goes on following the pointer, and only a real
// failure is reported: one line on standard error when it happens, exit
// status 1 at the close.

#include "harness/scratch-directory.hpp"
#include "harness/system-error.hpp"
#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"
#include "tests/reliability/queued-input.hpp"
#include "tests/reliability/resident-memory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef QUADREL_WRITE_FAULT_LIBRARY
#error "QUADREL_WRITE_FAULT_LIBRARY must name the library that makes a write to standard output fail"
#endif

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// Grid intersections, where a motion to the point puts the square exactly.
struct Spot {
  int x;
  int y;
};
constexpr Spot spotA{125, 375};
constexpr Spot spotB{250, 250};

// A miss is fatal: the loops below call this under ASSERT_NO_FATAL_FAILURE
// and stop at the first one, in place of waiting out the screen timeout at
// every later step.
void expectSquareAt(QuadrelSession& session, Spot spot) {
  const Image image =
      session.waitForScreen([&](const Image& i) { return markerMismatch(i, Hue::Red, spot.x, spot.y).empty(); });
  ASSERT_EQ(markerMismatch(image, Hue::Red, spot.x, spot.y), "")
      << "square expected at " << spot.x << ", " << spot.y << "\n"
      << session.report();
}

// `motions` motions, queued and sent at once: back and forth between two
// points away from both spots, the last one to `end`; the square must then
// be at `end`, which it reaches only with the batch's last event.
void floodEndingAt(QuadrelSession& session, int motions, Spot end) {
  const XDisplay::Point origin = session.windowOrigin();
  QueuedInput input(session.x(), origin.x, origin.y);
  for (int i = 1; i < motions; ++i) input.motion(i % 2 == 0 ? 100 : 400, i % 2 == 0 ? 100 : 400);
  input.motion(end.x, end.y);
  input.send();
  ASSERT_NO_FATAL_FAILURE(expectSquareAt(session, end));
}

// Reads from `fd` until `size` bytes have come or the time is up.
std::string readAtLeast(int fd, std::size_t size, milliseconds timeout) {
  std::string text;
  const auto deadline = Clock::now() + timeout;
  pollfd watched{fd, POLLIN, 0};
  while (text.size() < size && Clock::now() < deadline) {
    if (::poll(&watched, 1, 10) <= 0) continue;
    char chunk[256];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Waits until the program has written something on standard error.
bool waitForStderr(QuadrelSession& session, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (session.program().stderrText().empty()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// The reader takes a few lines and goes away (`| head -3`): the next line
// meets EPIPE, and from then on the pointer thread writes no line but
// handles every event as before; each batch must end with the square where
// its last motion was. Nothing then keeps events back, so resident memory
// stays within 1 MiB across 150,000 more motions. A thread that stopped
// taking events would leave some 10 bytes behind for each, 500 KiB over the
// first 50,000 (printed too), which the bound alone would not tell from the
// backlogs that come and go under load.
TEST(FailedOutput, AfterTheReaderHasGoneTheSquareFollowsAndMemoryStaysFlat) {
  constexpr int batch = 2000;
  constexpr int batches = 75;
  constexpr int firstBatches = 25;  // the first 50,000
  constexpr long allowedGrowthKib = 1024;

  const NoQuarantine forTheProgram;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::optional<QuadrelSession> session;
  try {
    session.emplace(SessionOptions{.passedFds = {{fds[1], STDOUT_FILENO}}});
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);

  ExpectedLines firstLines;
  for (int x : {100, 200, 300}) {
    session->pointerTo(x, 200);
    firstLines.add(moved);
  }
  const std::string read = readAtLeast(fds[0], firstLines.text().size(), eventTimeout);
  ::close(fds[0]);
  ASSERT_EQ(differenceFrom(read, firstLines), "");

  // The first batch meets the gone reader; its end, the warm-up.
  ASSERT_NO_FATAL_FAILURE(floodEndingAt(*session, batch, spotA));
  const std::optional<long> baseline = residentKib(session->program().pid());
  ASSERT_TRUE(baseline.has_value()) << "the program has gone\n" << session->report();
  long highest = *baseline;
  long highestOfTheFirst = *baseline;
  for (int i = 0; i < batches; ++i) {
    ASSERT_NO_FATAL_FAILURE(floodEndingAt(*session, batch, i % 2 == 0 ? spotB : spotA));
    const std::optional<long> rss = residentKib(session->program().pid());
    ASSERT_TRUE(rss.has_value()) << "the program has gone\n" << session->report();
    highest = std::max(highest, *rss);
    if (i < firstBatches) highestOfTheFirst = highest;
  }
  const long growth = highest - *baseline;
  EXPECT_LT(growth, allowedGrowthKib) << "resident memory grew from " << *baseline << " KiB to " << highest
                                      << " KiB over " << batch * batches << " motions";
  std::cout << "reader gone: resident " << *baseline << " KiB after the first " << batch << " motions; growth "
            << highestOfTheFirst - *baseline << " KiB over the next " << batch * firstBatches << ", " << growth
            << " KiB over " << batch * batches << "\n";

  // Standard output was the test's pipe, read above.
  EXPECT_EQ(session->closeAndCheck({.status = 0, .stderrText = "", .lines = leftToTheTest}), "");
}

// Standard output on a device or behind a write that fails.
struct OutputFault {
  const char* name;
  const char* device;  // standard output opened on it; else the test's pipe
  const char* fault;   // QUADREL_WRITE_FAULT for the preloaded write, if any
  std::size_t failingLine;
  std::string errorLine;  // "" where the program must go on silently
  int status;
};

void PrintTo(const OutputFault& c, std::ostream* os) { *os << c.name; }

class OutputFaultTest : public ::testing::TestWithParam<OutputFault> {};

// Five motions, alternating between two places, each with its square on
// screen; the error's line must be there right after the event that met it,
// while the window runs on.
TEST_P(OutputFaultTest, TheWindowRunsOnAndOnlyARealErrorIsReported) {
  constexpr std::size_t events = 5;
  const OutputFault& c = GetParam();
  SessionOptions options;
  if (c.fault != nullptr) {
    std::string preload = QUADREL_WRITE_FAULT_LIBRARY;
    // The sanitizer run preloads a library of its own.
    if (const char* already = std::getenv("LD_PRELOAD"); already != nullptr && *already != '\0')
      preload = std::string(already) + ":" + preload;
    options.env = {{"LD_PRELOAD", preload}, {"QUADREL_WRITE_FAULT", c.fault}};
  }
  int device = -1;
  if (c.device != nullptr) {
    device = ::open(c.device, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(device, 0) << systemError(c.device).what();
    options.passedFds = {{device, STDOUT_FILENO}};
  }
  std::optional<QuadrelSession> session;
  try {
    session.emplace(std::move(options));
  } catch (...) {
    if (device >= 0) ::close(device);
    throw;
  }
  if (device >= 0) ::close(device);

  ExpectedLines printed;
  for (std::size_t i = 1; i <= events; ++i) {
    const Spot spot = i % 2 == 0 ? spotA : spotB;
    session->pointerTo(spot.x, spot.y);
    ASSERT_NO_FATAL_FAILURE(expectSquareAt(*session, spot));
    if (c.device == nullptr && (c.errorLine.empty() || i < c.failingLine)) {
      printed.add(moved);
      EXPECT_TRUE(session->waitForLines(printed.count())) << session->report();
    }
    if (i == c.failingLine && !c.errorLine.empty()) {
      EXPECT_TRUE(waitForStderr(*session, eventTimeout)) << "nothing on standard error\n" << session->report();
    }
  }
  EXPECT_TRUE(session->program().running());

  EXPECT_EQ(session->closeAndCheck({.status = c.status, .stderrText = c.errorLine, .lines = printed}), "");
}

const std::string cannotWrite = "unhandled exception: Fail: cannot write to standard output: ";

INSTANTIATE_TEST_SUITE_P(
    FailedOutput, OutputFaultTest,
    ::testing::Values(OutputFault{"DeviceFull", "/dev/full", nullptr, 1, cannotWrite + "No space left on device\n", 1},
                      OutputFault{"InputOutputError", nullptr, "EIO:3", 3, cannotWrite + "Input/output error\n", 1},
                      OutputFault{"FileTooLarge", nullptr, "EFBIG:2", 2, cannotWrite + "File too large\n", 1},
                      // A signal that interrupts a write is no output error:
                      // the line is written again and nothing is lost.
                      OutputFault{"InterruptedOnce", nullptr, "EINTR:2", 2, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard output is a file under a file size limit (ulimit -f): the line
// that reaches the limit is cut there and the next write is refused with
// EFBIG, not ended by SIGXFSZ. That is an output error like any other: its
// line at once, the window runs on with the square following, status 1 at
// the close. The limit falls inside the fourth line.
TEST(FailedOutput, AFileSizeLimitStopsTheLinesAndTheWindowOutlivesIt) {
  constexpr std::size_t events = 6;
  constexpr std::size_t wholeLines = 3;
  const std::string line = moved + "\n";
  const std::size_t limit = wholeLines * line.size() + 5;
  const ScratchDirectory scratch("quadrel-fsize");
  const std::string path = scratch.path() + "/out";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0) << systemError(path).what();
  std::optional<QuadrelSession> session;
  try {
    session.emplace(SessionOptions{.wrapper = {"prlimit", "--fsize=" + std::to_string(limit), "--"},
                                   .passedFds = {{file, STDOUT_FILENO}}});
  } catch (...) {
    ::close(file);
    throw;
  }
  ::close(file);

  for (std::size_t i = 1; i <= events; ++i) {
    const Spot spot = i % 2 == 0 ? spotA : spotB;
    session->pointerTo(spot.x, spot.y);
    ASSERT_NO_FATAL_FAILURE(expectSquareAt(*session, spot));
    if (i == wholeLines + 1) {
      EXPECT_TRUE(waitForStderr(*session, eventTimeout)) << "nothing on standard error\n" << session->report();
    }
  }
  EXPECT_TRUE(session->program().running()) << session->report();

  // Standard output is the file, read here.
  EXPECT_EQ(
      session->closeAndCheck({.status = 1, .stderrText = cannotWrite + "File too large\n", .lines = leftToTheTest}),
      "");
  std::string written;
  for (std::size_t i = 0; i < wholeLines; ++i) written += line;
  written += line.substr(0, limit - written.size());
  EXPECT_EQ(fileText(path), written);
}

}  // namespace
}  // namespace quadrel::reliability
