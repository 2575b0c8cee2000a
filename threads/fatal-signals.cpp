// The line of a crash: a fatal signal's handler, which writes one line and
// hands the signal back to the disposition that was there before.
#include "threads/failure.hpp"
#include "threads/internal/signal-safe-line.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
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

// Makes async-signal-safe calls only.
void onFatalSignal(int number, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const auto* found = std::find_if(fatalSignals.begin(), fatalSignals.end(),
                                   [number](const FatalSignal& s) { return s.number == number; });
  if (found == fatalSignals.end()) return;
  detail::writeLineFromSignalHandler(found->line, lineWaitMilliseconds);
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
