#pragma once
// Resident memory of the program under test, and the setting that makes a
// sanitized program's figure its own.

#include <sys/types.h>

#include <optional>
#include <string>

namespace quadrel::reliability {

// AddressSanitizer holds freed memory back for a while (its quarantine, up
// to 256 MiB) to catch uses after free, which would read as growth. For a
// sanitized program the quarantine is turned off for the run, so that the
// figure is the program's own; other programs ignore the setting.
class NoQuarantine {
 public:
  NoQuarantine();
  ~NoQuarantine();
  NoQuarantine(const NoQuarantine&) = delete;
  NoQuarantine& operator=(const NoQuarantine&) = delete;

 private:
  std::optional<std::string> saved_;
};

// VmRSS of a process, in KiB; std::nullopt once it has gone.
std::optional<long> residentKib(pid_t pid);

}  // namespace quadrel::reliability
