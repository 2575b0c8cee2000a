// NoQuarantine and residentKib: memory figures of the program under test.
#include "tests/reliability/resident-memory.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>

namespace quadrel::reliability {

// Sets ASAN_OPTIONS for processes started during an object's lifetime, and reads resident size
// from /proc. The object must exist before the program under test is launched, which gets its
// environment then.
NoQuarantine::NoQuarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  if (inherited != nullptr) saved_ = inherited;
  std::string options = saved_ ? *saved_ + ":" : "";
  // Later settings override earlier ones, so these go last: "a=1" becomes
  // "a=1:quarantine_size_mb=0:...".
  options += "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

NoQuarantine::~NoQuarantine() {
  if (saved_) ::setenv("ASAN_OPTIONS", saved_->c_str(), 1);
  else ::unsetenv("ASAN_OPTIONS");
}

std::optional<long> residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return std::nullopt;
}

}  // namespace quadrel::reliability
