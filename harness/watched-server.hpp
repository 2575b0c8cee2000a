#pragma once
// WatchedServer: a server process (Xvfb, weston) started by a small shell
// that stops it as soon as the harness's end of a watch pipe closes: when
// the harness stops it, and also when the test process dies without
// cleaning up. The server tells it is ready by a line on a report pipe.

#include "harness/child-process.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quadrel::harness {

class WatchedServer {
 public:
  // The descriptors the shell script sees: the report pipe's writing end
  // (for the server to write its ready line to) and the watch pipe's
  // reading end (the script reads it and stops the server at its end).
  static constexpr int reportFd = 3;
  static constexpr int watchFd = 4;

  // Runs `/bin/sh -c script name args...` with the changes `env`; throws
  // std::system_error if the pipes or the shell cannot be made.
  WatchedServer(const char* script, const std::string& name, std::vector<std::string> args,
                std::vector<EnvChange> env = {});
  ~WatchedServer();

  WatchedServer(const WatchedServer&) = delete;
  WatchedServer& operator=(const WatchedServer&) = delete;

  // The first line written to the report pipe, without its line feed; ""
  // when none came by `deadline` or the shell ended first. Read once.
  std::string readReport(Clock::time_point deadline);

  // The shell, for its output and its state; only until stop().
  ChildProcess& process() { return *process_; }
  bool stopped() const { return process_ == nullptr; }

  // Closes the watch pipe and waits up to 5 s for the shell to end; if it
  // does not, calls `ifStuck` (to kill what the shell started) and kills
  // the shell. Returns what the shell and the server wrote on standard
  // error. Later calls return "".
  std::string stop(const std::function<void()>& ifStuck = {});

 private:
  std::unique_ptr<ChildProcess> process_;
  int reportFd_ = -1;
  int watchFd_ = -1;
};

}  // namespace quadrel::harness
