// Standard output on a pipe in non-blocking mode (the file description is
// shared, so another process can set that at any time), with a reader that
// stops reading for a while: the pipe fills up, writes are refused with
// EAGAIN until the reader comes back, and no line may be lost for it.

#include "expected-lines.hpp"
#include "marker-expectation.hpp"
#include "quadrel-session.hpp"
#include "queued-input.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// The reading end of the program's standard output: nothing is read until
// drain() starts a thread that reads to the end.
class PausedReader {
 public:
  explicit PausedReader(int fd) : fd_(fd) {}
  ~PausedReader() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  PausedReader(const PausedReader&) = delete;
  PausedReader& operator=(const PausedReader&) = delete;

  // Bytes waiting in the pipe.
  int pending() const {
    int bytes = 0;
    return ::ioctl(fd_, FIONREAD, &bytes) == 0 ? bytes : -1;
  }

  void drain() {
    thread_ = std::thread([this] {
      char chunk[4096];
      for (;;) {
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        const std::lock_guard lock(mutex_);
        if (got <= 0) {
          ended_ = true;
        } else {
          text_.append(chunk, static_cast<std::size_t>(got));
          lines_ += static_cast<std::size_t>(std::count(chunk, chunk + got, '\n'));
        }
        changed_.notify_all();
        if (got <= 0) return;
      }
    });
  }

  // Waits until `count` lines have been read; false at the end of the
  // output with fewer, or once `stall` passes without a new byte.
  bool waitForLines(std::size_t count, milliseconds stall) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (lines_ >= count) return true;
      if (ended_) return false;
      const std::size_t size = text_.size();
      if (!changed_.wait_for(lock, stall, [&] { return text_.size() != size || ended_; })) return false;
    }
  }
  // Everything, once the program has closed its end.
  std::string finish() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }
  std::string text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  int fd_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::size_t lines_ = 0;  // line feeds in text_
  bool ended_ = false;
};

// 8,192 motions are 98,304 bytes of lines, the 64 KiB pipe one and a half
// times over, all queued while the reader does not read. The pointer
// alternates between two points in different cells, so every event is a
// real motion. While the pointer thread waits for room the frame loop goes
// on and the events collect in the pointer thread's mailbox. After the
// drain that backlog is worked off at the pace of the marker hand-off: with
// markers already waiting, each post yields to the frame loop, which keeps
// the processor for the rest of its time slice, so about one line comes per
// slice (some 20 s here). The wait for it ends early only when the output
// stops.
TEST(NonBlockingOutput, AReaderThatPausesGetsEveryLineAndTheSquareFollowsOn) {
  constexpr int motions = 8192;
  constexpr milliseconds fillTimeout{60000};
  constexpr milliseconds stallTimeout{10000};

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  PausedReader reader(fds[0]);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  const int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
  std::optional<QuadrelSession> run;
  try {
    run.emplace(SessionOptions{.passedFds = {{fds[1], STDOUT_FILENO}}});
  } catch (...) {
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);

  const auto geometry = run->x().geometry(run->window());
  ASSERT_TRUE(geometry.has_value());
  QueuedInput input(run->x(), geometry->x, geometry->y);
  ExpectedLines expected;
  const auto began = Clock::now();
  for (int i = 0; i < motions; ++i) input.motion(i % 2 == 0 ? 130 : 250, i % 2 == 0 ? 370 : 250);
  expected.add(moved, motions);
  input.send();

  // The program fills the pipe and has lines left to write. The pipe keeps
  // its data in pages and a 12-byte line that does not fit a page's rest
  // starts the next one, so a full pipe holds a little less than its size.
  const int full = capacity - capacity / 4096 * 11;
  const auto fillDeadline = Clock::now() + fillTimeout;
  while (reader.pending() < full && Clock::now() < fillDeadline) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_GE(reader.pending(), full) << "the pipe of " << capacity << " bytes never filled\n" << run->report();
  const auto filled = Clock::now();

  reader.drain();
  const bool drained = reader.waitForLines(expected.count(), stallTimeout);
  const auto done = Clock::now();
  EXPECT_TRUE(drained) << differenceFrom(reader.text(), expected);

  // The pointer thread goes on handling events: a line and the square.
  run->pointerTo(100, 400);
  expected.add(moved);
  const Image image = run->waitForScreen([](const Image& i) { return markerMismatch(i, Hue::Red, 100, 400).empty(); });
  EXPECT_EQ(markerMismatch(image, Hue::Red, 100, 400), "");
  EXPECT_TRUE(reader.waitForLines(expected.count(), eventTimeout));

  const auto status = run->closeAndWait();
  ASSERT_TRUE(status.has_value()) << "still running after WM_DELETE_WINDOW\n" << run->report();
  EXPECT_EQ(*status, ExitStatus::exitedWith(0)) << status->describe();
  EXPECT_EQ(run->program().stderrText(), "");
  const std::string output = reader.finish();
  EXPECT_EQ(differenceFrom(output, expected), "");

  using std::chrono::duration_cast;
  std::cout << "non-blocking output: " << motions << " motions; pipe of " << capacity << " bytes full "
            << duration_cast<milliseconds>(filled - began).count() << " ms after the first; drained in "
            << duration_cast<milliseconds>(done - filled).count() << " ms; " << countLines(output) << " lines ("
            << expected.count() << " expected), " << status->describe() << "\n";
}

}  // namespace
}  // namespace quadrel::reliability
