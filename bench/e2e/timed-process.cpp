/*
 * Runs a program with its output piped back and records when its lines arrive, along with its CPU
 * time, peak memory and exit. A reader thread drains both pipes and stamps the lines of stdout;
 * callers wait for or copy what it gathered, under one mutex and a condition variable. CPU time
 * and peak memory are looked up by process id, so they must be read before waitForExit reaps the
 * process.
 */
#include "timed-process.hpp"

#include "spawn-piped.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quadrel::bench {
namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TimedProcess::TimedProcess(const std::string& program, const std::vector<std::string>& environment) {
  const e2e::SpawnedProcess spawned = e2e::spawnPiped(program, {}, environment);
  pid_ = spawned.pid;
  started_ = spawned.startedAt;
  reader_ = std::thread([this, o = spawned.stdoutFd, e = spawned.stderrFd] { readOutput(o, e); });
}

// Kill before join: the reader blocks in poll with no timeout until the pipes end. A process
// already reaped is not signalled, as its id may belong to another by now.
TimedProcess::~TimedProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    waitForExit(std::chrono::milliseconds(5000));
  }
  reader_.join();
}

void TimedProcess::readOutput(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[16384];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // Taken before the lock, so waiting for the mutex adds nothing; lines that arrive in one
      // read share this time.
      const Clock::time_point now = Clock::now();
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips a negative descriptor and sets its revents to 0, so the other stream goes on
        // alone.
        fds[i].fd = -1;
        --open;
      } else if (i == 0) {
        for (ssize_t k = 0; k < n; ++k)
          if (buffer[k] == '\n') lineTimes_.push_back(now);
      } else {
        err_.append(buffer, static_cast<std::size_t>(n));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::size_t TimedProcess::lineCount() const {
  std::lock_guard lock(mutex_);
  return lineTimes_.size();
}

std::optional<Clock::time_point> TimedProcess::waitForLine(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  const bool there = changed_.wait_for(lock, timeout, [&] { return lineTimes_.size() >= count || ended_; }) &&
                     lineTimes_.size() >= count;
  if (!there || count == 0) return std::nullopt;
  return lineTimes_[count - 1];
}

std::string TimedProcess::stderrText() const {
  std::lock_guard lock(mutex_);
  return err_;
}

std::chrono::nanoseconds TimedProcess::cpuTime() const {
  clockid_t clock{};
  timespec t{};
  if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &t) != 0)
    throw systemError("cannot read the CPU time of process " + std::to_string(pid_));
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::size_t TimedProcess::peakResidentBytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::size_t kib = 0;
      status >> kib;
      // The kernel reports KiB: 5120 gives 5242880 bytes.
      return kib * 1024;
    }
    status.ignore(1 << 20, '\n');
  }
  throw std::runtime_error("no VmHWM for process " + std::to_string(pid_));
}

bool TimedProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    // Tried before the deadline is checked, so a timeout of 0 still reaps a process that has
    // ended. Once reaped_ is set, later calls return true without another wait4, which would fail.
    const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage_);
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
      break;
    }
    if (r < 0 && errno != EINTR) throw systemError("wait4");
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quadrel::bench
