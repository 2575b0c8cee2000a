#include "pointer/line-output.hpp"

#include "tests/support/intake-support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::pointer {
namespace {

using namespace std::chrono_literals;

// The smallest pipe the system allows (one page), so that a few kilobytes
// fill it.
constexpr int pipeCapacity = 4096;

// A pipe whose writing end the test writes lines to, and a reader thread
// that reads nothing until it is released, then drains the pipe to its end.
class DelayedReader {
 public:
  explicit DelayedReader(bool nonBlocking) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    readFd_ = fds[0];
    writeFd_ = fds[1];
    ::fcntl(writeFd_, F_SETPIPE_SZ, pipeCapacity);
    if (nonBlocking) ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
  }
  ~DelayedReader() {
    release();
    closeWriter();
    if (reader_.joinable()) reader_.join();
    if (readFd_ >= 0) ::close(readFd_);
  }
  DelayedReader(const DelayedReader&) = delete;
  DelayedReader& operator=(const DelayedReader&) = delete;

  int fd() const { return writeFd_; }

  // Starts the reader: it waits `delay`, then reads until the writing end
  // is closed.
  void drainAfter(std::chrono::milliseconds delay) {
    reader_ = std::thread([this, delay] {
      waitForRelease(delay);
      readStarted_ = true;
      char chunk[1024];
      for (;;) {
        const ssize_t got = ::read(readFd_, chunk, sizeof chunk);
        if (got > 0) {
          text_.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          return;
        }
      }
    });
  }
  // Starts a reader that waits `delay` and then goes away without reading.
  void closeReaderAfter(std::chrono::milliseconds delay) {
    reader_ = std::thread([this, delay] {
      waitForRelease(delay);
      ::close(readFd_);
      readFd_ = -1;
    });
  }
  void release() { released_ = true; }
  bool readStarted() const { return readStarted_; }

  // Everything read, once the writer is closed and the reader has ended.
  std::string finish() {
    closeWriter();
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  void waitForRelease(std::chrono::milliseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!released_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }
  void closeWriter() {
    if (writeFd_ >= 0) ::close(writeFd_);
    writeFd_ = -1;
  }

  int readFd_ = -1;
  int writeFd_ = -1;
  std::atomic<bool> released_{false};
  std::atomic<bool> readStarted_{false};
  std::string text_;
  std::thread reader_;
};

// Numbered lines of `length` bytes each (at least the number and a line
// feed), so a lost, repeated, torn or misplaced line shows in the text.
std::vector<std::string> numberedLines(int count, std::size_t length) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(std::max(length, line.size() + 1) - 1, static_cast<char>('a' + i % 26));
    lines.push_back(line + "\n");
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// Ignores SIGPIPE while it lives, as the program does, so that a write to a
// pipe without reader fails with EPIPE.
class IgnoredSigpipe {
 public:
  IgnoredSigpipe() : previous_(std::signal(SIGPIPE, SIG_IGN)) {}
  ~IgnoredSigpipe() { std::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int);
};

struct FullPipeCase {
  const char* name;
  int lines;
  std::size_t length;  // below the pipe's capacity, or several times it
};

void PrintTo(const FullPipeCase& c, std::ostream* os) { *os << c.name; }

class LineOutputOnAFullPipe : public testing::TestWithParam<FullPipeCase> {};

// Far more than the pipe holds, written while the reader does not read:
// every write beyond the first pipeful meets EAGAIN (a line longer than the
// pipe is also cut into partial writes), and each line is finished before
// the next begins.
TEST_P(LineOutputOnAFullPipe, EveryLineArrivesWholeAndInOrderOnceTheReaderDrains) {
  const FullPipeCase& c = GetParam();
  const std::vector<std::string> lines = numberedLines(c.lines, c.length);
  DelayedReader pipe(/*nonBlocking=*/true);
  pipe.drainAfter(200ms);
  for (const std::string& line : lines) ASSERT_TRUE(writeWholeLine(pipe.fd(), line)) << line << errno;
  EXPECT_TRUE(pipe.readStarted()) << "the lines were all written before the reader read anything";
  const std::string text = pipe.finish();
  ASSERT_GT(text.size(), 8u * pipeCapacity);
  EXPECT_TRUE(text == joined(lines)) << "read " << text.size() << " bytes, wrote " << joined(lines).size();
}

INSTANTIATE_TEST_SUITE_P(Lines, LineOutputOnAFullPipe,
                         testing::Values(FullPipeCase{"ShortLines", 8000, 12},
                                         FullPipeCase{"LinesLongerThanThePipe", 12, 3 * pipeCapacity + 17}),
                         [](const testing::TestParamInfo<FullPipeCase>& info) { return std::string(info.param.name); });

// While the pipe is full the writing thread lets the other lightweight
// threads run, instead of holding the processor in poll until the reader
// comes back.
TEST(LineOutput, OtherThreadsRunWhileTheWriterWaits) {
  const std::vector<std::string> lines = numberedLines(4000, 12);
  DelayedReader pipe(/*nonBlocking=*/true);
  bool written = false;
  bool writerDone = false;
  int passesBeforeTheReader = 0;
  pipe.drainAfter(2000ms);
  runThreads([&] {
    threads::spawn([&] {
      written = true;
      for (const std::string& line : lines) written = written && writeWholeLine(pipe.fd(), line);
      writerDone = true;
    });
    threads::spawn([&] {
      while (!writerDone) {
        if (!pipe.readStarted() && ++passesBeforeTheReader >= 100) pipe.release();
        threads::yieldToOthers();
      }
    });
  });
  EXPECT_TRUE(written);
  EXPECT_GE(passesBeforeTheReader, 100) << "the writer held the processor while the pipe was full";
  EXPECT_TRUE(pipe.finish() == joined(lines));
}

// A writer of one line to a descriptor that cannot take it, beside a thread
// that takes its turns until the descriptor has been held for `passes` of
// them (or has been let go from outside, after a safety delay) and then
// lets it go.
struct HeldWrite {
  bool written = false;
  int passesWhileHeld = 0;
  bool doneWhileHeld = false;
};

constexpr int heldPasses = 100;

HeldWrite writeBesideAnotherThread(int fd, const std::string& line, const std::function<bool()>& letGo,
                                   const std::function<void()>& letGoNow) {
  HeldWrite result;
  bool writerDone = false;
  runThreads([&] {
    threads::spawn([&] {
      result.written = writeWholeLine(fd, line);
      writerDone = true;
    });
    threads::spawn([&] {
      for (; result.passesWhileHeld < heldPasses && !letGo(); ++result.passesWhileHeld) {
        result.doneWhileHeld = result.doneWhileHeld || writerDone;
        threads::yieldToOthers();
      }
      letGoNow();
    });
  });
  return result;
}

// A blocking pipe that is full: a plain write would hold the OS thread until
// the reader came back. The writer waits for room at its turns instead, the
// other thread goes on, and the line arrives whole behind what filled the
// pipe.
TEST(LineOutput, AFullBlockingPipeDoesNotHoldUpTheOtherThreads) {
  DelayedReader pipe(/*nonBlocking=*/false);
  const std::string filler(pipeCapacity, 'f');
  ASSERT_EQ(::write(pipe.fd(), filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  const std::string line = "mouse moved\n";
  pipe.drainAfter(5000ms);
  const HeldWrite held = writeBesideAnotherThread(
      pipe.fd(), line, [&] { return pipe.readStarted(); }, [&] { pipe.release(); });
  EXPECT_TRUE(held.written) << errno;
  EXPECT_EQ(held.passesWhileHeld, heldPasses) << "the writer held the processor while the pipe was full";
  EXPECT_FALSE(held.doneWhileHeld) << "a line went into a full pipe";
  EXPECT_EQ(pipe.finish(), filler + line);
}

// Holds the time-slice timer's signal back from every thread started while
// it lives, and takes the one left pending before letting go (the scheduler
// has put back SIGALRM's default action by then, which would end the
// process).
class HeldTimeSliceSignal {
 public:
  HeldTimeSliceSignal() {
    sigemptyset(&alarm_);
    sigaddset(&alarm_, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm_, &previous_);
  }
  ~HeldTimeSliceSignal() {
    const timespec now{};
    while (::sigtimedwait(&alarm_, nullptr, &now) == SIGALRM) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  HeldTimeSliceSignal(const HeldTimeSliceSignal&) = delete;
  HeldTimeSliceSignal& operator=(const HeldTimeSliceSignal&) = delete;

 private:
  sigset_t alarm_{};
  sigset_t previous_{};
};

// A line longer than PIPE_BUF on a blocking pipe that has room for a part
// of it only. Written whole, the write would wait in the kernel for the
// reader and hold the OS thread; in pieces that fit, the writer waits for
// room at its turns and the other thread goes on. The time-slice signal is
// held back for the run: it would cut such a wait in the kernel short at
// the next time slice and so hide it.
TEST(LineOutput, ALineLongerThanPipeBufOnABlockingPipeDoesNotHoldUpTheOtherThreads) {
  const HeldTimeSliceSignal noTimeSlices;
  DelayedReader pipe(/*nonBlocking=*/false);
  const std::string line = numberedLines(1, 3 * pipeCapacity + 17)[0];
  pipe.drainAfter(5000ms);
  const HeldWrite held = writeBesideAnotherThread(
      pipe.fd(), line, [&] { return pipe.readStarted(); }, [&] { pipe.release(); });
  EXPECT_TRUE(held.written) << errno;
  EXPECT_EQ(held.passesWhileHeld, heldPasses) << "the writer held the processor while the pipe was full";
  EXPECT_FALSE(held.doneWhileHeld) << "the line was written before the reader read";
  EXPECT_TRUE(pipe.finish() == line);
}

// A terminal whose output is stopped, as by Ctrl-S: the pseudo-terminal's
// controlling side types XOFF, then XON once the writer has waited.
class HeldTerminal {
 public:
  HeldTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("posix_openpt");
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("open the terminal");
    termios settings{};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    settings.c_iflag |= IXON;
    ::tcsetattr(slave_, TCSANOW, &settings);
  }
  ~HeldTerminal() {
    if (safety_.joinable()) safety_.join();
    ::close(slave_);
    ::close(master_);
  }
  HeldTerminal(const HeldTerminal&) = delete;
  HeldTerminal& operator=(const HeldTerminal&) = delete;

  int fd() const { return slave_; }

  // Stops the output, and waits until the terminal says so; starts it again
  // by itself after `delay` unless it has been before.
  bool hold(std::chrono::milliseconds delay) {
    type('\x13');
    const auto until = std::chrono::steady_clock::now() + 5s;
    pollfd watched{slave_, POLLOUT, 0};
    while (::poll(&watched, 1, 0) != 0)
      if (std::chrono::steady_clock::now() > until) return false;
    safety_ = std::thread([this, delay] {
      const auto at = std::chrono::steady_clock::now() + delay;
      while (!released_ && std::chrono::steady_clock::now() < at) std::this_thread::sleep_for(1ms);
      release();
    });
    return true;
  }
  void release() {
    if (!released_.exchange(true)) type('\x11');
  }
  bool released() const { return released_; }

  // What the terminal has shown, as soon as `size` bytes are there.
  std::string shown(std::size_t size) {
    std::string text;
    pollfd watched{master_, POLLIN, 0};
    while (text.size() < size && ::poll(&watched, 1, 5000) > 0) {
      char chunk[256];
      const ssize_t got = ::read(master_, chunk, sizeof chunk);
      if (got <= 0) break;
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  void type(char c) {
    if (::write(master_, &c, 1) != 1) throw std::runtime_error("typing on the terminal");
  }

  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> released_{false};
  std::thread safety_;
};

TEST(LineOutput, ATerminalHeldWithXoffDoesNotHoldUpTheOtherThreads) {
  HeldTerminal terminal;
  ASSERT_TRUE(terminal.hold(5000ms)) << "the terminal's output did not stop";
  const std::string line = "mouse moved\n";
  const HeldWrite held = writeBesideAnotherThread(
      terminal.fd(), line, [&] { return terminal.released(); }, [&] { terminal.release(); });
  EXPECT_TRUE(held.written) << errno;
  EXPECT_EQ(held.passesWhileHeld, heldPasses) << "the writer held the processor while the terminal was stopped";
  EXPECT_FALSE(held.doneWhileHeld) << "a line went out while the terminal was stopped";
  EXPECT_EQ(terminal.shown(line.size()), line);
}

// A blocking pipe, and a signal without SA_RESTART every millisecond while
// the writer blocks on it: each write that a signal cuts short is
// completed after. (A piece is written only once poll says there is room,
// so here the writes come back short rather than failing with EINTR; a
// write that fails with EINTR is the program's test with a preloaded
// write, tests/reliability/failed-output-test.cpp.)
volatile std::sig_atomic_t alarms = 0;
void countAlarm(int) { alarms = alarms + 1; }

TEST(LineOutput, InterruptedWritesAreCompleted) {
  const std::vector<std::string> lines = numberedLines(40, 3 * pipeCapacity + 5);
  struct sigaction action {};
  action.sa_handler = countAlarm;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  // The reader thread starts with SIGALRM blocked, so every alarm lands on
  // the writer.
  sigset_t alarm, oldMask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm, &oldMask);
  DelayedReader pipe(/*nonBlocking=*/false);
  pipe.drainAfter(200ms);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  alarms = 0;
  const itimerval every{{0, 1000}, {0, 1000}};
  ::setitimer(ITIMER_REAL, &every, nullptr);

  bool written = true;
  for (const std::string& line : lines) written = written && writeWholeLine(pipe.fd(), line);

  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_TRUE(written) << errno;
  EXPECT_GT(alarms, 10) << "the writes were hardly interrupted";
  EXPECT_TRUE(pipe.finish() == joined(lines));
}

// Real output errors still fail: at once, and when the reader goes away
// while the writer waits for room.
struct OutputError {
  const char* name;
  const char* path;
  int flags;
  int error;
};

void PrintTo(const OutputError& c, std::ostream* os) { *os << c.name; }

class LineOutputError : public testing::TestWithParam<OutputError> {};

TEST_P(LineOutputError, IsReportedWithItsErrno) {
  const OutputError& c = GetParam();
  const int fd = ::open(c.path, c.flags | O_CLOEXEC);
  ASSERT_GE(fd, 0) << c.path;
  errno = 0;
  EXPECT_FALSE(writeWholeLine(fd, "mouse moved\n"));
  EXPECT_EQ(errno, c.error);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, LineOutputError,
                         testing::Values(OutputError{"ReadOnly", "/dev/null", O_RDONLY, EBADF},
                                         OutputError{"DeviceFull", "/dev/full", O_WRONLY, ENOSPC}),
                         [](const testing::TestParamInfo<OutputError>& info) { return std::string(info.param.name); });

TEST(LineOutput, PipeWithoutReaderIsAnError) {
  const IgnoredSigpipe ignored;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_FALSE(writeWholeLine(fds[1], "mouse moved\n"));
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(LineOutput, ReaderGoingAwayWhileTheWriterWaitsIsAnError) {
  const IgnoredSigpipe ignored;
  DelayedReader pipe(/*nonBlocking=*/true);
  pipe.closeReaderAfter(100ms);
  const std::string line(2 * pipeCapacity, 'x');
  errno = 0;
  EXPECT_FALSE(writeWholeLine(pipe.fd(), line));
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace quadrel::pointer
