// Standard error that takes nothing: a pipe that nobody reads, full (as a
// terminal held with Ctrl-S would be). Standard output is /dev/full, so the
// first line meets ENOSPC, an error that the window outlives: its report
// waits for standard error while the window goes on answering and the
// square follows the pointer, and comes out, once, as soon as standard
// error is read. Exit status 1 at the close.

#include "harness/system-error.hpp"
#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"
#include "tests/reliability/paused-reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

TEST(StalledStandardError, TheWindowAnswersWhileTheOutputErrorsLineWaitsAndTheLineComesOnceRead) {
  constexpr int motions = 6;
  const std::string errorLine = "unhandled exception: Fail: cannot write to standard output: No space left on device\n";

  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  PausedReader reader(err[0]);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  std::optional<QuadrelSession> session;
  std::size_t filled = 0;
  try {
    if (full < 0) throw systemError("/dev/full");
    filled = fillPipe(err[1]);
    session.emplace(SessionOptions{.passedFds = {{full, STDOUT_FILENO}, {err[1], STDERR_FILENO}}});
  } catch (...) {
    if (full >= 0) ::close(full);
    ::close(err[1]);
    throw;
  }
  ::close(full);
  ::close(err[1]);

  // The first motion meets the full device; each one after it must move
  // the square while the line still waits.
  for (int i = 0; i < motions; ++i) {
    const int x = i % 2 == 0 ? 125 : 250;
    const int y = i % 2 == 0 ? 375 : 250;
    session->pointerTo(x, y);
    const Image image =
        session->waitForScreen([&](const Image& s) { return markerMismatch(s, Hue::Red, x, y).empty(); });
    ASSERT_EQ(markerMismatch(image, Hue::Red, x, y), "")
        << "motion " << i + 1 << " of " << motions << ", standard error not read\n"
        << session->report();
  }
  EXPECT_TRUE(session->program().running());
  EXPECT_EQ(reader.pending(), static_cast<int>(filled)) << "standard error took more than it could";

  reader.drain();
  EXPECT_TRUE(reader.waitForLines(1, eventTimeout)) << "no line once standard error was read";
  // Standard output is /dev/full, standard error the reader's pipe.
  EXPECT_EQ(session->closeAndCheck({.status = 1, .stderrText = leftToTheTest, .lines = leftToTheTest}), "");
  const std::string text = reader.finish();
  ASSERT_GE(text.size(), filled);
  EXPECT_EQ(text.substr(0, filled), std::string(filled, '.'));
  EXPECT_EQ(text.substr(filled), errorLine);

  std::cout << "standard error full (" << filled << " bytes in its pipe): the square followed " << motions
            << " motions; once read, standard error had " << text.substr(filled);
}

}  // namespace
}  // namespace quadrel::reliability
