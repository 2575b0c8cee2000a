// The watch over a call that may never come back, in children: a stuck
// call ends the child with the line and status 1 near its deadline, also
// when standard error takes nothing; a call that returns in time, or that
// was stopped (SIGSTOP) for longer than the deadline, ends as it would have
// without the watch.

#include "threads/watchdog.hpp"

#include "harness/clock.hpp"
#include "harness/full-pipe.hpp"
#include "harness/wait-status.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace quadrel::threads {
namespace {

using harness::Clock;
using harness::ExitStatus;
using harness::milliseconds;

constexpr milliseconds deadline{1000};
constexpr const char* line = "stuck: the call did not come back\n";

// A forked child whose standard error is a pipe; the parent may act on it
// while it runs (stop it, tell it to go on) and then waits for its end, for
// 20 s at most (then it is killed, and the test fails on its status).
struct Child {
  pid_t pid = -1;
  int error = -1;  // the read end of the child's standard error
  int go = -1;     // a write here lets a child waiting in waitToGo go on
  Clock::time_point started;

  // Lets a child waiting in waitToGo go on; false where it has ended
  // already (the write then fails with EPIPE, not SIGPIPE).
  bool tellToGo() const {
    std::signal(SIGPIPE, SIG_IGN);
    return ::write(go, "g", 1) == 1;
  }

  static Child start(const std::function<void(int goReadEnd)>& body) {
    int error[2];
    int go[2];
    if (::pipe(error) != 0 || ::pipe(go) != 0) std::abort();
    Child child;
    child.started = Clock::now();
    child.pid = ::fork();
    if (child.pid < 0) std::abort();
    if (child.pid == 0) {
      ::dup2(error[1], STDERR_FILENO);
      ::close(error[0]);
      ::close(error[1]);
      ::close(go[1]);
      body(go[0]);
      ::_exit(0);
    }
    ::close(error[1]);
    ::close(go[0]);
    child.error = error[0];
    child.go = go[1];
    return child;
  }

  // How the child ended, what it wrote to standard error (unless `drain`
  // is false: nobody reads it), and how long it ran.
  struct End {
    ExitStatus ended;
    std::string err;
    milliseconds took{};
  };

  End wait(bool drain = true) {
    End end;
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (Clock::now() > giveUp) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    end.took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    end.ended = ExitStatus::fromWaitStatus(status);
    if (drain) {
      ::fcntl(error, F_SETFL, O_NONBLOCK);
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(error, buffer, sizeof buffer)) > 0) end.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(error);
    ::close(go);
    return end;
  }
};

void waitToGo(int goReadEnd) {
  char c;
  while (::read(goReadEnd, &c, 1) < 0 && errno == EINTR) {
  }
}

// The ways a call gets stuck: a loop that makes no system call (the window
// library on a broken Wayland connection), and a read that waits for a
// peer who never writes (a drag's data through a pipe).
struct Stuck {
  const char* name;
  void (*stuck)();
};

void PrintTo(const Stuck& s, std::ostream* os) { *os << s.name; }

void spin() {
  volatile unsigned long turns = 0;
  for (;;) turns = turns + 1;
}

void readFromAPeerWhoNeverWrites() {
  int pipe[2];
  if (::pipe(pipe) != 0) ::_exit(4);
  char c;
  while (::read(pipe[0], &c, 1) <= 0) {
  }
  ::_exit(5);
}

class StuckCall : public testing::TestWithParam<Stuck> {};

TEST_P(StuckCall, EndsWithTheLineAndStatus1AfterTheDeadline) {
  const Stuck& s = GetParam();
  Child child = Child::start([&s](int) {
    WatchedCall watched(deadline, line);
    s.stuck();
  });
  const Child::End end = child.wait();
  EXPECT_EQ(end.ended, ExitStatus::exitedWith(1));
  EXPECT_EQ(end.err, line);
  EXPECT_GE(end.took, deadline - milliseconds(watchTickMilliseconds)) << "ended before its deadline";
  EXPECT_LT(end.took, deadline + milliseconds(5000));
}

INSTANTIATE_TEST_SUITE_P(Watchdog, StuckCall,
                         testing::Values(Stuck{"Spinning", spin},
                                         Stuck{"InABlockingRead", readFromAPeerWhoNeverWrites}),
                         [](const auto& info) { return std::string(info.param.name); });

// A standard error that takes nothing (a full pipe that nobody reads) holds
// the line back for a second at most; then the child ends all the same.
TEST(Watchdog, EndsWithStatus1WhenStandardErrorTakesNothing) {
  Child child = Child::start([](int) {
    harness::fillPipe(STDERR_FILENO);
    WatchedCall watched(deadline, line);
    spin();
  });
  const Child::End end = child.wait(false);
  EXPECT_EQ(end.ended, ExitStatus::exitedWith(1));
  EXPECT_LT(end.took, deadline + milliseconds(watchLineWaitMilliseconds) + milliseconds(5000));
}

// A call that returns before its deadline, and the watch's ticks after it
// (a tick that was on its way as it ended), end nothing.
TEST(Watchdog, CallThatReturnsInTimeEndsNothing) {
  Child child = Child::start([](int) {
    for (int i = 0; i < 3; ++i) {
      WatchedCall watched(deadline, line);
      std::this_thread::sleep_for(deadline / 2);
    }
    std::this_thread::sleep_for(deadline * 2);
  });
  const Child::End end = child.wait();
  EXPECT_EQ(end.ended, ExitStatus::exitedWith(0));
  EXPECT_EQ(end.err, "");
}

// A watch inside another adds nothing: the inner one's end leaves the outer
// watching, which then ends the stuck call with its own line.
TEST(Watchdog, InnerWatchLeavesTheOuterWatching) {
  Child child = Child::start([](int) {
    WatchedCall outer(deadline, line);
    { WatchedCall inner(deadline * 10, "the inner watch\n"); }
    spin();
  });
  const Child::End end = child.wait();
  EXPECT_EQ(end.ended, ExitStatus::exitedWith(1));
  EXPECT_EQ(end.err, line);
}

// A process stopped for longer than the deadline (SIGSTOP, as Ctrl-Z or a
// debugger does) counts the stop as one tick: the call, which runs for
// less than its deadline before and after the stop, is not ended. The
// machine's suspend is another matter: the monotonic clock stands still in
// it, so no tick comes at all.
TEST(Watchdog, StopLongerThanTheDeadlineEndsNothing) {
  Child child = Child::start([](int goReadEnd) {
    WatchedCall watched(deadline, line);
    waitToGo(goReadEnd);
  });
  std::this_thread::sleep_for(deadline / 5);
  ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
  std::this_thread::sleep_for(deadline * 3);
  ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
  std::this_thread::sleep_for(deadline / 4);
  EXPECT_TRUE(child.tellToGo()) << "the child had ended";
  const Child::End end = child.wait();
  EXPECT_EQ(end.ended, ExitStatus::exitedWith(0));
  EXPECT_EQ(end.err, "");
  EXPECT_GT(end.took, deadline * 3) << "the stop was shorter than meant";
}

// The handler takes the ticks of its own timer alone: the same signal sent
// by anyone else ends nothing.
TEST(Watchdog, SignalSentByAnotherProcessEndsNothing) {
  Child child = Child::start([](int goReadEnd) {
    WatchedCall watched(deadline * 10, line);
    waitToGo(goReadEnd);
  });
  std::this_thread::sleep_for(deadline / 5);
  for (int i = 0; i < 5; ++i) ::kill(child.pid, SIGRTMIN + 2);
  std::this_thread::sleep_for(deadline / 5);
  EXPECT_TRUE(child.tellToGo()) << "the child had ended";
  const Child::End end = child.wait();
  EXPECT_EQ(end.ended, ExitStatus::exitedWith(0));
  EXPECT_EQ(end.err, "");
}

}  // namespace
}  // namespace quadrel::threads
