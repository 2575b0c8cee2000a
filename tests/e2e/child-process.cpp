/*
 * Runs a program with its output on pipes, collects both streams on a reader thread and reaps the
 * process on the caller's side. The reader appends to the texts under the mutex and notifies the
 * condition variable on which the output waits sleep; a flag tells them that nothing more will
 * come. The exit status is kept apart from this: it is polled with waitpid and cached without a
 * lock, so the calls that poll, signal or kill belong on one thread. A wake pipe lets the
 * destructor end the reader.
 */
#include "child-process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <stdexcept>

extern char** environ;

namespace quadrel::e2e {
namespace {

// Reads errno, so it has to be called before anything else can change it.
std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The inherited environment with the changes applied, as NAME=VALUE strings.
std::vector<std::string> buildEnvironment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  for (const EnvChange& change : changes) {
    const std::string prefix = change.name + "=";
    // Dropping the old entry first keeps the name from occurring twice, and lets the later of two
    // changes to one name win. The "=" in the prefix protects longer names: a change to HOME
    // leaves HOMEPAGE alone.
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
    if (change.value) entries.push_back(prefix + *change.value);
  }
  return entries;
}

std::size_t countLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

ExitStatus decode(int status) {
  ExitStatus result;
  result.exited = WIFEXITED(status);
  if (result.exited) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit status " + std::to_string(code);
  return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) { return out << status.describe(); }

ChildProcess::ChildProcess(const LaunchOptions& options) {
  int wake[2];
  // Close-on-exec keeps the write end out of the started program; a copy held there would stop the
  // destructor's close from waking the reader.
  if (::pipe2(wake, O_CLOEXEC) != 0) throw systemError("pipe");
  SpawnedProcess spawned;
  try {
    spawned = spawnPiped(options.program, options.args, buildEnvironment(options.env), options.passedFds);
  } catch (...) {
    ::close(wake[0]);
    ::close(wake[1]);
    throw;
  }
  pid_ = spawned.pid;
  wakeWriteFd_ = wake[1];
  // The thread takes over the three read ends and closes them itself. It starts last, when the
  // other members are ready for it.
  reader_ = std::thread([this, o = spawned.stdoutFd, e = spawned.stderrFd, w = wake[0]] { readOutput(o, e, w); });
}

ChildProcess::~ChildProcess() {
  if (running()) kill();
  ::close(wakeWriteFd_);  // ends the reader even if another process still holds the pipes
  reader_.join();
}

void ChildProcess::readOutput(int outFd, int errFd, int wakeFd) {
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  std::string* sinks[2] = {&out_, &err_};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Nothing is written to the wake pipe: closing its write end shows here as a hangup. It is
    // tested before the output, so text still unread in the pipes is then dropped.
    if (fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN, because a hangup may come alone and the read
      // then returns 0 for the end.
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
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
  // Set on each way out of the loop, so no waiter sleeps on after the reader has stopped.
  outputEnded_ = true;
  changed_.notify_all();
}

template <typename Ready>
bool ChildProcess::waitFor(milliseconds timeout, Ready ready) const {
  std::unique_lock lock(mutex_);
  // The second ready() tells success from an early end: waiting for 3 lines when the output ended
  // after 2 returns false at once instead of using up the timeout.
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

std::vector<std::string> ChildProcess::stdoutLines() const {
  std::vector<std::string> lines;
  std::lock_guard lock(mutex_);
  std::size_t start = 0;
  // Text after the last line feed is left out: "a\nb" gives just "a".
  for (std::size_t end; (end = out_.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out_.substr(start, end - start));
  return lines;
}

bool ChildProcess::waitForStdoutLines(std::size_t count, milliseconds timeout) const {
  return waitFor(timeout, [&] { return countLines(out_) >= count; });
}

bool ChildProcess::waitForOutputEnd(milliseconds timeout) const {
  return waitFor(timeout, [&] { return outputEnded_; });
}

std::optional<ExitStatus> ChildProcess::waitForExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so a timeout of zero still polls once.
    if (!running()) return status_;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

bool ChildProcess::running() {
  // A reaped process cannot be waited for again and its pid may be reused, so the cached status
  // has to answer from then on.
  if (status_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) status_ = decode(status);
  return !status_;
}

void ChildProcess::signal(int signo) {
  // running() reaps a program that has already ended, so the signal is not sent to a pid that is
  // no longer ours.
  if (running()) ::kill(pid_, signo);
}

ExitStatus ChildProcess::kill() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = decode(status);
  }
  return *status_;
}

}  // namespace quadrel::e2e
