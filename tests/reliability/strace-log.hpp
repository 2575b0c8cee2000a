#pragma once
// The program run under strace, with the trace written to a file of its
// own that the test reads while the program runs and after it has ended.

#include "tests/e2e/quadrel-session.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quadrel::reliability {

using namespace quadrel::harness;

class StraceLog {
 public:
  // A fresh file in the temporary directory, removed with the object.
  StraceLog();
  ~StraceLog();
  StraceLog(const StraceLog&) = delete;
  StraceLog& operator=(const StraceLog&) = delete;

  // Session options for a run under `strace -f` tracing `calls` (e.g. "setitimer,exit_group")
  // and showing the deliveries of `signals` (e.g. "SIGALRM", or "none"), with
  // `options` of strace's own after those (e.g. {"-tt"}). The leak checker
  // stops the process's threads with ptrace, which strace already holds, so
  // a sanitized program runs without it here.
  SessionOptions launch(const std::string& calls, const std::string& signals,
                        const std::vector<std::string>& options = {}) const;

  // What strace has written so far, one entry a line.
  std::vector<std::string> lines() const;
  // Waits until a line contains `text`; false on timeout.
  bool waitForLineWith(const std::string& text, milliseconds timeout) const;

 private:
  std::filesystem::path file_;
};

// Indices of the lines that contain `text`.
std::vector<std::size_t> linesWith(const std::vector<std::string>& lines, const std::string& text);

}  // namespace quadrel::reliability
