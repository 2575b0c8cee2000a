// SwapLogFile: the shared swap-log page, created, mapped and removed by the driver.
#include "bench/e2e/swap-log-file.hpp"

#include "harness/system-error.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quadrel::bench {

SwapLogFile::SwapLogFile() : folder_("quadrel-bench"), path_(folder_.path() + "/swap-log") {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, sizeof(SwapLog)) != 0) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    errno = saved;
    throw harness::systemError("cannot create " + path_);
  }
  void* page = ::mmap(nullptr, sizeof(SwapLog), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (page == MAP_FAILED) throw harness::systemError("cannot map " + path_);
  log_ = static_cast<SwapLog*>(page);
  reset();
}

SwapLogFile::~SwapLogFile() { ::munmap(log_, sizeof(SwapLog)); }

void SwapLogFile::reset() {
  std::memset(static_cast<void*>(log_), 0, sizeof(SwapLog));
  serial_ = 0;
  storeRelease(log_->magic, swapLogMagic);
}

SwapCount SwapLogFile::count() const {
  // The shim stores the time before the count, so the pair may be one swap
  // apart; over a measuring interval that is one frame in thousands.
  SwapCount c;
  c.swaps = loadAcquire(log_->swaps);
  c.lastSwapNs = loadAcquire(log_->lastSwapNs);
  return c;
}

std::int64_t SwapLogFile::firstSwapNs() const { return loadAcquire(log_->swaps) > 0 ? log_->firstSwapNs : 0; }

std::uint32_t SwapLogFile::armProbe(int x, int y, int height, std::uint32_t rgb, std::uint32_t tolerance) {
  log_->probeX = x;
  log_->probeY = height - 1 - y;
  log_->probeRgb = rgb;
  log_->probeTolerance = tolerance;
  storeRelease(log_->probeSerial, ++serial_);
  return serial_;
}

bool SwapLogFile::seen(std::uint32_t serial, std::uint64_t& swap, std::int64_t& ns) const {
  if (loadAcquire(log_->seenSerial) != serial) return false;
  swap = log_->seenSwap;
  ns = log_->seenNs;
  return true;
}

}  // namespace quadrel::bench
