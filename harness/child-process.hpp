#pragma once
// ChildProcess: the harness's one process runner. A program started with
// posix_spawn (standard input on /dev/null, standard output and error on
// pipes, default signal dispositions and an empty signal mask, chosen
// descriptors passed on), its output collected and every output line
// timestamped by a reader thread, its end and resource usage taken with
// wait4; its CPU time and peak memory readable while it runs.

#include "harness/clock.hpp"
#include "harness/wait-status.hpp"

#include <sys/resource.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::harness {

// One change to the inherited environment: set NAME to a value, or remove
// it when the value is empty (std::nullopt).
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

// A descriptor of the caller that the child gets under another number.
struct PassedFd {
  int parent;
  int child;
};

struct LaunchOptions {
  std::string program;            // a path, or a bare name looked up in PATH
  std::vector<std::string> args;  // arguments after argv[0]
  // Words put in front of the program, e.g. {"strace", "-o", file}: the
  // first is started, with the rest, the program and its arguments after it.
  std::vector<std::string> wrapper = {};
  std::vector<EnvChange> env = {};
  // Standard input is always /dev/null; other descriptors of the caller
  // are passed only when listed here.
  std::vector<PassedFd> passedFds = {};
};

class ChildProcess {
 public:
  // Starts the program; throws std::runtime_error if it cannot be started.
  explicit ChildProcess(const LaunchOptions& options);
  // Kills the program if it still runs, and reaps it.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The moment just before the spawn.
  Clock::time_point startedAt() const { return startedAt_; }

  // Everything written so far.
  std::string stdoutText() const;
  std::string stderrText() const;
  // The complete lines of standard output so far, without line feeds.
  std::vector<std::string> stdoutLines() const;
  std::size_t stdoutLineCount() const;

  // Waits until standard output holds at least `count` complete lines;
  // false on timeout or when the output ended with fewer.
  bool waitForStdoutLines(std::size_t count, milliseconds timeout) const;
  // The same, giving the time when line number `count` (1 for the first)
  // was read from the pipe; std::nullopt on timeout or for count 0.
  std::optional<Clock::time_point> waitForStdoutLine(std::size_t count, milliseconds timeout) const;

  // Waits for the program to end; std::nullopt on timeout (it keeps running).
  std::optional<ExitStatus> waitForExit(milliseconds timeout);
  // How it ended, once waitForExit, running or kill has seen it end;
  // std::nullopt before.
  std::optional<ExitStatus> exitStatus() const { return status_; }
  // After the program has ended, waits for the reader to reach the end of
  // both pipes, so the text accessors hold all of the output.
  bool waitForOutputEnd(milliseconds timeout) const;

  bool running();
  void signal(int signo);
  // SIGKILL and reap; returns how it ended.
  ExitStatus kill();

  // Measurements, for a program that is still running: the CPU time of all
  // its threads so far, and its peak resident set (VmHWM) in bytes. Both
  // throw std::runtime_error once it has gone.
  std::chrono::nanoseconds cpuTime() const;
  std::size_t peakResidentBytes() const;
  // After the end: its resource usage as wait4 reported it.
  const rusage& usage() const { return usage_; }

 private:
  void readOutput(int outFd, int errFd, int wakeFd);
  template <typename Ready>
  bool waitFor(milliseconds timeout, Ready ready) const;

  pid_t pid_ = -1;
  Clock::time_point startedAt_;
  std::optional<ExitStatus> status_;
  rusage usage_{};
  int wakeWriteFd_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::vector<Clock::time_point> lineTimes_;  // one per line feed on standard output
  bool outputEnded_ = false;
  std::thread reader_;
};

}  // namespace quadrel::harness
