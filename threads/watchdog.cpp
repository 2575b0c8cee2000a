// The watch's timer and the handler of its ticks.
#include "threads/watchdog.hpp"

#include "threads/internal/signal-safe-line.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string_view>

namespace quadrel::threads {
namespace {

// The timer's signal: a real-time one, which nothing else in the process
// uses (the C library keeps the first few below SIGRTMIN for itself).
int tickSignal() { return SIGRTMIN + 2; }

// The watch's state, shared with the handler. The handler reads it only
// while `armed`, which the watch sets last on arming and clears first on
// disarming; both run on the watched OS thread, so the handler sees either
// a whole watch or none.
struct Watch {
  timer_t timer{};
  bool timerMade = false;
  int depth = 0;
  const char* line = nullptr;
  std::size_t lineLength = 0;
  volatile std::sig_atomic_t ticksLeft = 0;
  volatile std::sig_atomic_t armed = 0;
  volatile std::sig_atomic_t ending = 0;
};

Watch watch;

void onTick(int, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // Only the watch's own timer counts; the signal sent by anyone else
  // does nothing.
  if (info == nullptr || info->si_code != SI_TIMER || info->si_value.sival_ptr != &watch) {
    errno = savedErrno;
    return;
  }
  // The line has had its time: the handler of the first expiry is still
  // waiting for standard error (it runs again inside itself, SA_NODEFER).
  if (watch.ending != 0) ::_exit(1);
  if (watch.armed == 0) {
    errno = savedErrno;
    return;
  }
  watch.ticksLeft = watch.ticksLeft - 1;
  if (watch.ticksLeft > 0) {
    errno = savedErrno;
    return;
  }
  watch.ending = 1;
  itimerspec last{};
  last.it_value.tv_sec = watchLineWaitMilliseconds / 1000;
  last.it_value.tv_nsec = (watchLineWaitMilliseconds % 1000) * 1000000;
  last.it_interval = last.it_value;
  ::timer_settime(watch.timer, 0, &last, nullptr);
  detail::writeLineFromSignalHandler(std::string_view(watch.line, watch.lineLength),
                                     static_cast<int>(watchLineWaitMilliseconds));
  ::_exit(1);
}

// The handler, the signal unblocked on this OS thread, and the timer, which
// sends its ticks to this OS thread alone (not to a driver's thread, which
// might have the signal blocked). Once per process.
bool makeTheTimer() {
  struct sigaction action {};
  action.sa_sigaction = onTick;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (::sigaction(tickSignal(), &action, nullptr) != 0) return false;
  sigset_t tickOnly;
  sigemptyset(&tickOnly);
  sigaddset(&tickOnly, tickSignal());
  ::pthread_sigmask(SIG_UNBLOCK, &tickOnly, nullptr);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = tickSignal();
  event.sigev_value.sival_ptr = &watch;
  event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  if (::timer_create(CLOCK_MONOTONIC, &event, &watch.timer) != 0) return false;
  watch.timerMade = true;
  return true;
}

void setTicks(long milliseconds) {
  itimerspec ticks{};
  ticks.it_value.tv_sec = milliseconds / 1000;
  ticks.it_value.tv_nsec = (milliseconds % 1000) * 1000000;
  ticks.it_interval = ticks.it_value;
  ::timer_settime(watch.timer, 0, &ticks, nullptr);
}

}  // namespace

WatchedCall::WatchedCall(std::chrono::milliseconds deadline, std::string_view line) noexcept {
  if (watch.depth++ > 0) return;
  if (!watch.timerMade && !makeTheTimer()) return;
  const long ticks = (static_cast<long>(deadline.count()) + watchTickMilliseconds - 1) / watchTickMilliseconds;
  watch.line = line.data();
  watch.lineLength = line.size();
  watch.ticksLeft = static_cast<std::sig_atomic_t>(ticks > 0 ? ticks : 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  watch.armed = 1;
  setTicks(watchTickMilliseconds);
}

WatchedCall::~WatchedCall() {
  if (--watch.depth > 0) return;
  watch.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (watch.timerMade) setTicks(0);
}

}  // namespace quadrel::threads
