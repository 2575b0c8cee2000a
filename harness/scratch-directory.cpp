// ScratchDirectory: mkdtemp under TMPDIR, remove_all at the end.
#include "harness/scratch-directory.hpp"

#include "harness/system-error.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quadrel::harness {

// Makes a uniquely named directory, whose final name mkdtemp writes into path_ in place, and
// deletes the tree once, on request or at destruction.
ScratchDirectory::ScratchDirectory(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  path_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(path_.data()) == nullptr) throw systemError("cannot create a directory " + path_);
}

void ScratchDirectory::remove() {
  if (removed_) return;
  removed_ = true;
  // Taking an error_code keeps filesystem errors from throwing, which would terminate the program
  // when the destructor calls this.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quadrel::harness
