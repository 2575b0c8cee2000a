#pragma once
// A program under measurement: started with posix_spawn, its standard
// output read by a thread that timestamps every line as it arrives, and
// reaped with wait4 so that its resource usage is known. Its CPU time and
// peak resident memory can be read while it runs.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::bench {

using Clock = std::chrono::steady_clock;

class TimedProcess {
 public:
  // Starts `program` with the environment `environment` (NAME=VALUE
  // strings), standard input on /dev/null. Throws std::runtime_error if it
  // cannot be started.
  TimedProcess(const std::string& program, const std::vector<std::string>& environment);
  // Kills the program if it still runs.
  ~TimedProcess();

  TimedProcess(const TimedProcess&) = delete;
  TimedProcess& operator=(const TimedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The moment just before the program was spawned.
  Clock::time_point started() const { return started_; }

  // Complete lines of standard output so far.
  std::size_t lineCount() const;
  // Waits until at least `count` lines are out; the arrival time of line
  // number `count` (1 for the first), or none on timeout.
  std::optional<Clock::time_point> waitForLine(std::size_t count, std::chrono::milliseconds timeout) const;
  std::string stderrText() const;

  // CPU time of all its threads so far; peak resident set (VmHWM) in bytes.
  std::chrono::nanoseconds cpuTime() const;
  std::size_t peakResidentBytes() const;

  // Waits for the end; false on timeout (the program keeps running).
  bool waitForExit(std::chrono::milliseconds timeout);
  // After the end: exit status as wait4 gave it, and resource usage.
  int status() const { return status_; }
  const rusage& usage() const { return usage_; }

 private:
  void readOutput(int outFd, int errFd);

  pid_t pid_ = -1;
  Clock::time_point started_;
  bool reaped_ = false;
  int status_ = 0;
  rusage usage_{};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Clock::time_point> lineTimes_;
  std::string err_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace quadrel::bench
