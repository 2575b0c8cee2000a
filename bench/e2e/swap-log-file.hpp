#pragma once
// The driver's side of the SwapLog: a file in a private temporary folder,
// mapped for as long as the object lives, handed to each program through
// the environment. The folder, with whatever else the run put in it, goes
// with the object.

#include "bench/e2e/swap-log.hpp"
#include "harness/scratch-directory.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace quadrel::bench {

struct SwapCount {
  std::uint64_t swaps = 0;
  std::int64_t lastSwapNs = 0;  // when swap number `swaps` returned
};

class SwapLogFile {
 public:
  // Creates and maps the file; throws std::runtime_error on failure.
  SwapLogFile();
  ~SwapLogFile();
  SwapLogFile(const SwapLogFile&) = delete;
  SwapLogFile& operator=(const SwapLogFile&) = delete;

  const std::string& folder() const { return folder_.path(); }
  const std::string& path() const { return path_; }
  // Clears everything for the next program.
  void reset();

  SwapCount count() const;
  std::int64_t firstSwapNs() const;

  // Arms a probe for the pixel at window position (x, y), y growing
  // downward in a window `height` pixels high; returns its serial.
  std::uint32_t armProbe(int x, int y, int height, std::uint32_t rgb, std::uint32_t tolerance);
  // Whether request `serial` has been seen; its swap number and time.
  bool seen(std::uint32_t serial, std::uint64_t& swap, std::int64_t& ns) const;

 private:
  harness::ScratchDirectory folder_;
  std::string path_;
  SwapLog* log_ = nullptr;
  std::uint32_t serial_ = 0;
};

}  // namespace quadrel::bench
