// StraceLog: the strace wrapper options and the trace file, read while the program runs.
#include "tests/reliability/strace-log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace quadrel::reliability {

// Gives each run under strace its own trace file and searches it as plain text. launch passes the
// path to strace, which creates the file, so lines returns nothing before that. Every query
// rereads the whole file, which lets waitForLineWith notice entries added since its last look.
StraceLog::StraceLog() {
  static std::atomic<int> count{0};
  // The process id separates test processes running at once, the counter the objects within one.
  file_ = std::filesystem::temp_directory_path() /
          ("quadrel-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + ".strace");
}

StraceLog::~StraceLog() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove(file_, ignored);
}

SessionOptions StraceLog::launch(const std::string& calls, const std::string& signals,
                                 const std::vector<std::string>& options) const {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  // Inherited options come first so that detect_leaks=0 wins: "a=1" becomes "a=1:detect_leaks=0".
  const std::string asan = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
  std::vector<std::string> wrapper = {"strace", "-f", "-e", "trace=" + calls, "-e", "signal=" + signals};
  wrapper.insert(wrapper.end(), options.begin(), options.end());
  wrapper.insert(wrapper.end(), {"-o", file_.string()});
  return SessionOptions{.wrapper = wrapper, .env = {{"ASAN_OPTIONS", asan + "detect_leaks=0"}}};
}

std::vector<std::string> StraceLog::lines() const {
  std::vector<std::string> result;
  std::ifstream in(file_);
  // While strace is still writing, the last entry may be incomplete.
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

bool StraceLog::waitForLineWith(const std::string& text, milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Looking before checking the deadline gives even a zero timeout one search.
    if (!linesWith(lines(), text).empty()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

std::vector<std::size_t> linesWith(const std::vector<std::string>& lines, const std::string& text) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) found.push_back(i);
  return found;
}

}  // namespace quadrel::reliability
