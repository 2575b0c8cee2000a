// PausedReader: a pipe's reading end that reads only once told to.
#include "tests/reliability/paused-reader.hpp"

#include "harness/system-error.hpp"
#include "tests/reliability/queued-input.hpp"
#include "threads/scheduler.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace quadrel::reliability {

PausedReader::~PausedReader() {
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

int PausedReader::capacity() const { return ::fcntl(fd_, F_GETPIPE_SZ); }

int PausedReader::pending() const {
  int bytes = 0;
  return ::ioctl(fd_, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// The pipe keeps its data in pages, and a 12-byte line that does not fit a
// page's rest starts the next one. Once every page is in use poll no longer
// reports the pipe writable and the program holds its lines back, even when
// the last page has taken a single line; a non-blocking write would still
// fill that page. So the pipe counts as full from one page short of its
// size, less the page ends that no line fills.
bool PausedReader::waitUntilFull(harness::milliseconds timeout) const {
  const int full = capacity() - 4096 - capacity() / 4096 * 11;
  const auto deadline = harness::Clock::now() + timeout;
  while (pending() < full) {
    if (harness::Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(harness::milliseconds(10));
  }
  return true;
}

void PausedReader::drain() {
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

bool PausedReader::waitForLines(std::size_t count, harness::milliseconds stall) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (lines_ >= count) return true;
    if (ended_) return false;
    const std::size_t size = text_.size();
    if (!changed_.wait_for(lock, stall, [&] { return text_.size() != size || ended_; })) return false;
  }
}

bool PausedReader::waitForLinesUntil(std::size_t count, harness::Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return lines_ >= count || ended_; });
  return lines_ >= count;
}

std::size_t PausedReader::lineCount() {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::string PausedReader::finish() {
  if (thread_.joinable()) thread_.join();
  return text_;
}

std::string PausedReader::text() {
  const std::lock_guard lock(mutex_);
  return text_;
}

bool PausedOutputSession::floodUntilFull(int motions, harness::milliseconds timeout) {
  const harness::XDisplay::Point origin = session().windowOrigin();
  QueuedInput input(session().x(), origin.x, origin.y);
  for (int i = 0; i < motions; ++i) input.motion(i % 2 == 0 ? 130 : 250, i % 2 == 0 ? 370 : 250);
  input.send();
  return reader().waitUntilFull(timeout);
}

PausedOutputSession::PausedOutputSession(bool nonBlocking, std::vector<std::string> wrapper) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw harness::systemError("pipe2");
  reader_.emplace(fds[0]);
  try {
    if (nonBlocking && ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK) != 0)
      throw harness::systemError("fcntl");
    session_.emplace(harness::SessionOptions{.wrapper = std::move(wrapper), .passedFds = {{fds[1], STDOUT_FILENO}}});
  } catch (...) {
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
}

harness::milliseconds backlogBound(std::size_t waiting) {
  const auto perEvent = std::chrono::microseconds(2 * threads::timeSliceMicroseconds);
  return std::chrono::duration_cast<harness::milliseconds>(perEvent * static_cast<long>(waiting)) +
         harness::milliseconds(2000);
}

std::size_t waitingBeyondThePipe(std::size_t expected, int pendingBytes) {
  const std::size_t inThePipe = static_cast<std::size_t>(pendingBytes) / (harness::moved.size() + 1);
  return expected > inThePipe ? expected - inThePipe : 0;
}

}  // namespace quadrel::reliability
