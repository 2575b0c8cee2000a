#pragma once
// A program started with posix_spawn whose standard output and error are
// collected by a reader thread while it runs, so a test can wait for lines
// to appear and for the program to end, each with a time limit.

#include "spawn-piped.hpp"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quadrel::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One change to the inherited environment: set NAME to a value, or remove
// it when the value is empty (std::nullopt).
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct LaunchOptions {
  std::string program;            // a path, or a bare name looked up in PATH
  std::vector<std::string> args;  // arguments after argv[0]
  std::vector<EnvChange> env;
  // Standard input is always /dev/null; other descriptors of the harness
  // are passed only when listed here.
  std::vector<PassedFd> passedFds;
};

struct ExitStatus {
  bool exited = false;  // through exit() rather than a signal
  int code = -1;        // exit status when exited
  int signal = 0;       // terminating signal otherwise

  static ExitStatus exitedWith(int code) { return {true, code, 0}; }
  bool operator==(const ExitStatus&) const = default;
  std::string describe() const;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

class ChildProcess {
 public:
  // Starts the program; throws std::runtime_error if it cannot be started.
  explicit ChildProcess(const LaunchOptions& options);
  // Kills the program if it still runs, and reaps it.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Everything written so far.
  std::string stdoutText() const;
  std::string stderrText() const;
  // The complete lines of standard output so far, without line feeds.
  std::vector<std::string> stdoutLines() const;

  // Waits until standard output holds at least `count` complete lines;
  // false on timeout or when the output ended with fewer.
  bool waitForStdoutLines(std::size_t count, milliseconds timeout) const;

  // Waits for the program to end; std::nullopt on timeout (it keeps running).
  std::optional<ExitStatus> waitForExit(milliseconds timeout);
  // After the program has ended, waits for the reader to reach the end of
  // both pipes, so the text accessors hold all of the output.
  bool waitForOutputEnd(milliseconds timeout) const;

  bool running();
  void signal(int signo);
  // SIGKILL and reap; returns how it ended.
  ExitStatus kill();

 private:
  void readOutput(int outFd, int errFd, int wakeFd);
  template <typename Ready>
  bool waitFor(milliseconds timeout, Ready ready) const;

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  int wakeWriteFd_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool outputEnded_ = false;
  std::thread reader_;
};

}  // namespace quadrel::e2e
