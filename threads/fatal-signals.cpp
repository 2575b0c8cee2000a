// The line of a crash: a fatal signal's handler, which writes one line and
// hands the signal back to the disposition that was there before.
#include "threads/failure.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string_view>

namespace quadrel::threads {
namespace {

struct FatalSignal {
  int number;
  std::string_view line;
};

#define QUADREL_CRASH_LINE(name, what) "unhandled exception: " name ": the program crashed (" what ")\n"

constexpr std::array<FatalSignal, 5> fatalSignals{{
    {SIGSEGV, QUADREL_CRASH_LINE("SIGSEGV", "segmentation fault")},
    {SIGBUS, QUADREL_CRASH_LINE("SIGBUS", "bus error")},
    {SIGILL, QUADREL_CRASH_LINE("SIGILL", "illegal instruction")},
    {SIGFPE, QUADREL_CRASH_LINE("SIGFPE", "arithmetic error")},
    {SIGABRT, QUADREL_CRASH_LINE("SIGABRT", "aborted")},
}};

#undef QUADREL_CRASH_LINE

// What each signal had before: the disposition that the handler puts back.
// A handler of someone else's (AddressSanitizer's, in the sanitizer build)
// stays as it was; ignored or default, it is the default action.
std::array<struct sigaction, fatalSignals.size()> before{};

// How long the crash line may wait for standard error to take it: a pipe
// that nobody reads, or a terminal held with Ctrl-S, must not keep the
// signal from taking its course.
constexpr int lineWaitMilliseconds = 1000;

// What the handler calls, down to onFatalSignal itself, makes
// async-signal-safe calls only.

long long nowInMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until `fd` takes data or `deadline` passes; false at the deadline.
// An error condition counts as taking data: the write then reports it.
bool waitForRoom(int fd, long long deadline) {
  for (;;) {
    const long long left = deadline - nowInMilliseconds();
    if (left <= 0) return false;
    pollfd watched{fd, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;
  }
}

// Standard error as the crash line goes to it, without ever blocking in a
// write: a pipe or a terminal through a description of its own, opened
// non-blocking (standard error's own description is shared with other
// processes, whose flags stay as they are), a socket with a send that
// does not wait. Anything else (a file, or a pipe that cannot be opened
// again) takes the write itself, once poll has said that it takes data,
// which for a pipe means room for the whole line.
class CrashLineOutput {
  // The pseudo-terminal multiplexer, /dev/ptmx: opened again, it is a new
  // terminal of its own.
  static bool multiplexer(dev_t device) { return major(device) == 5 && minor(device) == 2; }

 public:
  CrashLineOutput() {
    struct stat about {};
    if (::fstat(STDERR_FILENO, &about) != 0) return;
    if (S_ISSOCK(about.st_mode)) {
      socket_ = true;
    } else if (S_ISFIFO(about.st_mode) || (S_ISCHR(about.st_mode) && !multiplexer(about.st_rdev))) {
      own_ = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
  }
  ~CrashLineOutput() {
    if (own_ >= 0) ::close(own_);
  }
  CrashLineOutput(const CrashLineOutput&) = delete;
  CrashLineOutput& operator=(const CrashLineOutput&) = delete;

  // Writes `line`, waiting at most until `deadline` for standard error to
  // take it; gives up at the deadline or on an error.
  void write(std::string_view line, long long deadline) const {
    const int fd = own_ >= 0 ? own_ : STDERR_FILENO;
    const bool blocks = own_ < 0 && !socket_;
    while (!line.empty()) {
      if (blocks && !waitForRoom(fd, deadline)) return;
      const ssize_t n = socket_ ? ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                : ::write(fd, line.data(), line.size());
      if (n > 0) {
        line.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !blocks) {
        if (!waitForRoom(fd, deadline)) return;
      } else {
        return;
      }
    }
  }

 private:
  int own_ = -1;
  bool socket_ = false;
};

void onFatalSignal(int number, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const auto* found = std::find_if(fatalSignals.begin(), fatalSignals.end(),
                                   [number](const FatalSignal& s) { return s.number == number; });
  if (found == fatalSignals.end()) return;
  {
    const CrashLineOutput output;
    output.write(found->line, nowInMilliseconds() + lineWaitMilliseconds);
  }
  ::sigaction(number, &before[static_cast<std::size_t>(found - fatalSignals.begin())], nullptr);
  // A signal that was sent (kill, raise, abort) is sent again; it is
  // blocked in here, so it is taken as the handler returns. A fault is not:
  // the instruction that caused it runs again on the return and faults
  // again, so the exit status and the core dump are those of the fault
  // itself.
  if (info == nullptr || info->si_code <= 0) ::raise(number);
  errno = savedErrno;
}

// The handler runs on a stack of its own, so that a thread whose stack has
// run into its guard page (a lightweight thread's, or the initial OS
// thread's) still gets its line. An alternate stack that is already set
// (AddressSanitizer's) is kept. The stack has a guard page of its own below
// it. For the OS thread that calls reportFatalSignals; other OS threads (a
// driver's) report on their own stacks.
void setAlternateStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t size = static_cast<std::size_t>(std::max<long>(::sysconf(_SC_SIGSTKSZ), 64 * 1024));
  const std::size_t guard = static_cast<std::size_t>(page > 0 ? page : 4096);
  void* mapped = ::mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  ::mprotect(mapped, guard, PROT_NONE);
  stack_t own{};
  own.ss_sp = static_cast<char*>(mapped) + guard;
  own.ss_size = size;
  own.ss_flags = 0;
  if (::sigaltstack(&own, nullptr) != 0) ::munmap(mapped, guard + size);
}

}  // namespace

void reportFatalSignals() {
  setAlternateStack();
  // A fault whose signal is blocked (a parent may leave it so in the mask
  // that a program inherits) kills the process at once, handler or not;
  // a signal that is sent waits for ever. Unblocked from here on.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const FatalSignal& s : fatalSignals) sigaddset(&blocked, s.number);
  ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
    struct sigaction previous {};
    if (::sigaction(fatalSignals[i].number, nullptr, &previous) != 0) continue;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction == onFatalSignal) continue;  // done before
    const bool someonesHandler = (previous.sa_flags & SA_SIGINFO) != 0
                                     ? previous.sa_sigaction != nullptr
                                     : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
    if (someonesHandler) {
      before[i] = previous;
    } else {
      before[i] = {};
      before[i].sa_handler = SIG_DFL;
      sigemptyset(&before[i].sa_mask);
    }
    ::sigaction(fatalSignals[i].number, &action, nullptr);
  }
}

}  // namespace quadrel::threads
