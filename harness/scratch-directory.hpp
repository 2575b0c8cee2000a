#pragma once
// ScratchDirectory: a fresh private directory for one test or run, removed
// with everything in it when the object goes away.

#include <string>

namespace quadrel::harness {

class ScratchDirectory {
 public:
  // Creates "<TMPDIR or /tmp>/<prefix>-XXXXXX" with mode 0700 (as
  // XDG_RUNTIME_DIR must be); throws std::runtime_error if it cannot.
  explicit ScratchDirectory(const std::string& prefix);
  ~ScratchDirectory() { remove(); }

  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  // Removes the directory now; later calls do nothing.
  void remove();

 private:
  std::string path_;
  bool removed_ = false;
};

}  // namespace quadrel::harness
