#include "threads/descriptor-wait.hpp"

#include "harness/full-pipe.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace quadrel::threads {
namespace {

using namespace std::chrono_literals;

// A pipe of the smallest size, filled to the brim: its writing end takes
// nothing until the reading end is drained.
class FullPipe {
 public:
  FullPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
    reader_ = fds[0];
    writer_ = fds[1];
    ::fcntl(writer_, F_SETPIPE_SZ, 4096);
    harness::fillPipe(writer_);
  }
  ~FullPipe() {
    closeReader();
    ::close(writer_);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  int writer() const { return writer_; }
  void drain() {
    char chunk[4096];
    while (::read(reader_, chunk, sizeof chunk) > 0) {
    }
  }
  void closeReader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }

 private:
  int reader_ = -1;
  int writer_ = -1;
};

// An OS thread that acts on the pipe after `delay`, with every signal
// blocked, so that the time-slice timer keeps interrupting the waiter's
// poll and not this thread.
class LaterOnAnotherOSThread {
 public:
  LaterOnAnotherOSThread(std::chrono::milliseconds delay, std::function<void()> act) {
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this, delay, act = std::move(act)] {
      const auto until = std::chrono::steady_clock::now() + delay;
      while (!cancelled_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      if (cancelled_) return;
      acted_ = true;
      act();
    });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~LaterOnAnotherOSThread() {
    cancelled_ = true;
    thread_.join();
  }
  LaterOnAnotherOSThread(const LaterOnAnotherOSThread&) = delete;
  LaterOnAnotherOSThread& operator=(const LaterOnAnotherOSThread&) = delete;

  // Whether it has acted (or started to).
  bool acted() const { return acted_; }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> acted_{false};
  std::thread thread_;
};

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// While the descriptor takes nothing, the waiter gives the processor to a
// thread that is ready, turn after turn, instead of holding the OS thread
// in poll: that thread, and not the waiter, is the one that makes room,
// and the waiter returns only once it has. (Were the waiter to poll with
// another thread ready, only the OS thread's safety drain, seconds later,
// would let it go.)
TEST(DescriptorWait, OthersRunWhileTheDescriptorTakesNothing) {
  FullPipe pipe;
  LaterOnAnotherOSThread safety(5000ms, [&pipe] { pipe.drain(); });
  constexpr int passesBeforeRoom = 100;
  int passes = 0;
  int passesWhenWaitEnded = -1;
  bool tookNothingFirst = false;
  bool takesDataAtTheEnd = false;
  runScheduler(
      [&] {
        spawn([&] {
          tookNothingFirst = !takesDataNow(pipe.writer());
          waitUntilTakesData(pipe.writer());
          passesWhenWaitEnded = passes;
          takesDataAtTheEnd = takesDataNow(pipe.writer());
        });
        spawn([&] {
          while (passesWhenWaitEnded < 0 && passes < 10 * passesBeforeRoom) {
            if (++passes == passesBeforeRoom) pipe.drain();
            yieldToOthers();
          }
        });
      },
      smallStack);
  EXPECT_TRUE(tookNothingFirst);
  EXPECT_FALSE(safety.acted()) << "the waiter held the OS thread until the safety drain";
  EXPECT_EQ(passesWhenWaitEnded, passesBeforeRoom) << "the wait ended before there was room, or long after";
  EXPECT_TRUE(takesDataAtTheEnd);
}

struct AloneCase {
  const char* name;
  bool insideARun;
};

void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.name; }

class DescriptorWaitAlone : public testing::TestWithParam<AloneCase> {};

// With nobody else to run (a lone thread of a run, or outside a run) the
// waiter sleeps in poll until the descriptor has room, instead of asking
// again and again: the OS thread uses next to no processor time while it
// waits, and the wait ends once the room is made, not before.
TEST_P(DescriptorWaitAlone, WaitsInPollUntilThereIsRoom) {
  FullPipe pipe;
  const auto wait = [&pipe] { waitUntilTakesData(pipe.writer()); };
  const LaterOnAnotherOSThread drainer(300ms, [&pipe] { pipe.drain(); });
  const auto started = std::chrono::steady_clock::now();
  const double cpuBefore = threadCpuSeconds();
  bool roomWhenWaitEnded = false;
  if (GetParam().insideARun) {
    runScheduler(
        [&] {
          wait();
          roomWhenWaitEnded = drainer.acted();
        },
        smallStack);
  } else {
    wait();
    roomWhenWaitEnded = drainer.acted();
  }
  const double cpu = threadCpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(roomWhenWaitEnded) << "the wait ended while the pipe was still full";
  EXPECT_LT(cpu, wall / 4) << "the waiter spun for " << cpu << " s of " << wall << " s instead of waiting in poll";
}

INSTANTIATE_TEST_SUITE_P(DescriptorWait, DescriptorWaitAlone,
                         testing::Values(AloneCase{"InsideARun", true}, AloneCase{"OutsideARun", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An error condition on the descriptor ends the wait, and the write that
// follows reports it: a pipe whose reader goes away while the writer waits,
// and a descriptor that is not open at all.
TEST(DescriptorWait, AnErrorConditionEndsTheWaitAndTheWriteReportsIt) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  {
    FullPipe pipe;
    const LaterOnAnotherOSThread goneReader(100ms, [&pipe] { pipe.closeReader(); });
    int writeErrno = 0;
    runScheduler(
        [&] {
          waitUntilTakesData(pipe.writer());
          writeErrno = ::write(pipe.writer(), "x", 1) < 0 ? errno : 0;
        },
        smallStack);
    EXPECT_TRUE(goneReader.acted());
    EXPECT_EQ(writeErrno, EPIPE);
  }
  std::signal(SIGPIPE, previous);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  const int closed = fds[1];
  EXPECT_TRUE(takesDataNow(closed));
  int writeErrno = 0;
  runScheduler(
      [&] {
        waitUntilTakesData(closed);
        writeErrno = ::write(closed, "x", 1) < 0 ? errno : 0;
      },
      smallStack);
  EXPECT_EQ(writeErrno, EBADF);
}

// The others get their turn even where the descriptor already takes data:
// a caller whose write was just refused (EAGAIN) though poll reported room
// must not keep the processor asking again.
TEST(DescriptorWait, GivesTheOthersATurnFirstEvenWhereThereIsRoom) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  bool otherRanFirst = false;
  bool otherRan = false;
  runScheduler(
      [&] {
        spawn([&] {
          waitUntilTakesData(null);
          otherRanFirst = otherRan;
        });
        spawn([&] { otherRan = true; });
      },
      smallStack);
  ::close(null);
  EXPECT_TRUE(otherRanFirst);
}

}  // namespace
}  // namespace quadrel::threads
