// ChildProcess: spawning with pipes, the reader thread, waits and measurements.
#include "harness/child-process.hpp"

#include "harness/system-error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

// Runs a program as a child and lets the caller watch it from outside. The constructor spawns it
// and hands the reading ends of its pipes to a reader thread, which appends what arrives to the
// shared buffers and wakes the waiting calls until both pipes end or the destructor closes the
// wake pipe. mutex_ guards the texts, the line times and the end flag. The exit status is gathered
// separately, by wait4 on the calling side and without that lock, so calls that can reap the child
// must not run at the same time on several threads.
extern char** environ;

namespace quadrel::harness {
namespace {

// The inherited environment with the changes applied, as NAME=VALUE strings.
std::vector<std::string> buildEnvironment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  // Changes apply in order, so the last one for a name wins. The old entry goes first, which
  // leaves no duplicate, and a change without a value just removes it. The "=" in the prefix keeps
  // a change to HOME from also erasing HOMEDIR.
  for (const EnvChange& change : changes) {
    const std::string prefix = change.name + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
    if (change.value) entries.push_back(prefix + *change.value);
  }
  return entries;
}

// The result points into the strings' own storage and ends with the null that posix_spawn needs,
// so the strings must stay alive and unmodified while it is used.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

struct Spawned {
  pid_t pid = -1;
  int stdoutFd = -1;  // the reading ends, owned by the caller
  int stderrFd = -1;
  Clock::time_point startedAt;
};

// posix_spawn with standard input on /dev/null, standard output and error
// on pipes of their own, default signal dispositions and an empty signal
// mask (so that a test runner's own settings do not leak into the program),
// and no other descriptor of the caller unless it is passed on purpose.
Spawned spawnPiped(std::vector<std::string> argv, std::vector<std::string> environment,
                   const std::vector<PassedFd>& passedFds) {
  const std::string& program = argv.front();
  int out[2];
  int err[2];
  // Close-on-exec keeps the pipes' original descriptors out of the child; the copies that dup2
  // makes below do not inherit the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw systemError("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // close may overwrite errno, so pipe2's value is put back before the error is built.
    const int saved = errno;
    ::close(out[0]);
    ::close(out[1]);
    errno = saved;
    throw systemError("pipe");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  for (const PassedFd& fd : passedFds) posix_spawn_file_actions_adddup2(&actions, fd.parent, fd.child);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags posix_spawn ignores the two signal sets above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(environment);

  Spawned spawned;
  const bool searchPath = program.find('/') == std::string::npos;
  // Taken before the spawn, so times measured from it include starting the process.
  spawned.startedAt = Clock::now();
  const int rc = searchPath ? ::posix_spawnp(&spawned.pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                                             envpPointers.data())
                            : ::posix_spawn(&spawned.pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                                            envpPointers.data());
  // The writing ends are closed here too, whether or not the spawn worked: with a copy left open
  // in this process, the reader would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    // posix_spawn returns its error number instead of setting errno.
    errno = rc;
    throw systemError("cannot start " + program);
  }
  spawned.stdoutFd = out[0];
  spawned.stderrFd = err[0];
  return spawned;
}

}  // namespace

// With a wrapper, its first word is the program spawned, and options.program and its arguments
// follow as the wrapper's arguments. The wake pipe is made before the child, so a failure there
// leaves no process behind.
ChildProcess::ChildProcess(const LaunchOptions& options) {
  std::vector<std::string> argv = options.wrapper;
  argv.push_back(options.program);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw systemError("pipe");
  Spawned spawned;
  try {
    spawned = spawnPiped(std::move(argv), buildEnvironment(options.env), options.passedFds);
  } catch (...) {
    ::close(wake[0]);
    ::close(wake[1]);
    throw;
  }
  pid_ = spawned.pid;
  startedAt_ = spawned.startedAt;
  wakeWriteFd_ = wake[1];
  // The reader starts with every signal blocked, so that a signal meant
  // for the test process (the lightweight threads' preemption timer of a
  // test on the runtime) is never handled on it.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  reader_ = std::thread([this, o = spawned.stdoutFd, e = spawned.stderrFd, w = wake[0]] { readOutput(o, e, w); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ChildProcess::~ChildProcess() {
  if (running()) kill();
  ::close(wakeWriteFd_);  // ends the reader even if another process still holds the pipes
  reader_.join();
}

// Body of the reader thread, which owns the three descriptors and closes them all before it
// returns.
void ChildProcess::readOutput(int outFd, int errFd, int wakeFd) {
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  std::string* sinks[2] = {&out_, &err_};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A wake-up ends the loop at once; output still in the pipes is not read.
    if (fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[16384];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // Stamped before taking the lock, so waiting for the mutex does not shift the time. Every
      // newline of one chunk gets the same stamp: "a\nb\nc" adds two, and c counts only when its
      // own newline comes.
      const Clock::time_point now = Clock::now();
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        if (i == 0)
          lineTimes_.insert(lineTimes_.end(), static_cast<std::size_t>(std::count(buffer, buffer + n, '\n')), now);
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open;
      }
      changed_.notify_all();
    }
  }
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  ::close(wakeFd);
  std::lock_guard lock(mutex_);
  outputEnded_ = true;
  changed_.notify_all();
}

// ready runs with mutex_ held, so it must not call the members that lock it. The end of output
// also stops the wait: waiting for 5 lines from a child that ends after 3 returns false then, not
// at the timeout.
template <typename Ready>
bool ChildProcess::waitFor(milliseconds timeout, Ready ready) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready() || outputEnded_; }) && ready();
}

std::string ChildProcess::stdoutText() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::stderrText() const {
  std::lock_guard lock(mutex_);
  return err_;
}

// Text after the last newline is left out, so "a\nb" gives just "a", in step with stdoutLineCount.
std::vector<std::string> ChildProcess::stdoutLines() const {
  std::vector<std::string> lines;
  std::lock_guard lock(mutex_);
  std::size_t start = 0;
  for (std::size_t end; (end = out_.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out_.substr(start, end - start));
  return lines;
}

std::size_t ChildProcess::stdoutLineCount() const {
  std::lock_guard lock(mutex_);
  return lineTimes_.size();
}

bool ChildProcess::waitForStdoutLines(std::size_t count, milliseconds timeout) const {
  return waitFor(timeout, [&] { return lineTimes_.size() >= count; });
}

// count starts at 1, and 0 is turned away because count - 1 would wrap around. The lock is taken
// anew after the wait, which is fine as lineTimes_ only grows.
std::optional<Clock::time_point> ChildProcess::waitForStdoutLine(std::size_t count, milliseconds timeout) const {
  if (count == 0 || !waitForStdoutLines(count, timeout)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return lineTimes_[count - 1];
}

// This is about the pipes, not the process: a child may close its outputs and run on, or leave
// them open in a process of its own.
bool ChildProcess::waitForOutputEnd(milliseconds timeout) const {
  return waitFor(timeout, [&] { return outputEnded_; });
}

// Nothing signals changed_ on exit, so this polls every 2 ms. The state is checked before the
// deadline, so a zero timeout still reports a child that has ended.
std::optional<ExitStatus> ChildProcess::waitForExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!running()) return status_;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

// Reaps the child if it has ended, and records its status and usage_. After that the pid may
// belong to another process, so status_ stops any further wait on it.
bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage_);
  if (r == pid_) status_ = ExitStatus::fromWaitStatus(status);
  return !status_;
}

// Until it is reaped, even an ended child keeps its pid, so the signal cannot reach a stranger.
void ChildProcess::signal(int signo) {
  if (running()) ::kill(pid_, signo);
}

// A child that has already ended keeps its recorded status. Otherwise the wait blocks until
// SIGKILL has taken effect, so a status is there to return.
ExitStatus ChildProcess::kill() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::wait4(pid_, &status, 0, &usage_) < 0 && errno == EINTR) {
    }
    status_ = ExitStatus::fromWaitStatus(status);
  }
  return *status_;
}

// Needs a child not yet reaped, since the clock is looked up by pid.
std::chrono::nanoseconds ChildProcess::cpuTime() const {
  clockid_t clock{};
  timespec t{};
  if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &t) != 0)
    throw systemError("cannot read the CPU time of process " + std::to_string(pid_));
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Reads the kernel's peak resident size, given in KiB: "VmHWM: 2048 kB" returns 2097152. An ended
// process has no such line, so ask while the child runs.
std::size_t ChildProcess::peakResidentBytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 20, '\n');
  }
  throw std::runtime_error("no VmHWM for process " + std::to_string(pid_));
}

}  // namespace quadrel::harness
