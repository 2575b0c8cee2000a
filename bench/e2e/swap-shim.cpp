// The swap shim: a library preloaded (LD_PRELOAD) into a program under
// measurement. It wraps glfwSwapBuffers to count and timestamp the frames
// in the shared SwapLog named by $QUADREL_BENCH_SWAP_LOG and, while the
// driver has a probe request armed, reads one pixel of the back buffer
// before the swap presents it. Without the variable it only forwards.

#include "bench/e2e/swap-log.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

struct GLFWwindow;

namespace {

using quadrel::bench::loadAcquire;
using quadrel::bench::storeRelease;
using quadrel::bench::SwapLog;

using SwapBuffers = void (*)(GLFWwindow*);
// glReadPixels(x, y, width, height, format, type, pixels), with the GL
// types spelled out.
using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
constexpr unsigned glRgba = 0x1908;
constexpr unsigned glUnsignedByte = 0x1401;

SwapBuffers realSwapBuffers = nullptr;
ReadPixels readPixels = nullptr;
SwapLog* swapLog = nullptr;

std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

__attribute__((constructor)) void attachSwapLog() {
  realSwapBuffers = reinterpret_cast<SwapBuffers>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
  const char* path = std::getenv(quadrel::bench::swapLogVariable);
  if (path == nullptr || *path == '\0') return;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* page = mmap(nullptr, sizeof(SwapLog), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (page == MAP_FAILED) return;
  auto* log = static_cast<SwapLog*>(page);
  if (log->magic == quadrel::bench::swapLogMagic) swapLog = log;
}

bool near(unsigned a, unsigned b, unsigned tolerance) { return (a > b ? a - b : b - a) <= tolerance; }

// Whether the frame about to be presented shows the requested colour at
// the requested pixel.
bool frameMatches(const SwapLog& log) {
  if (readPixels == nullptr) readPixels = reinterpret_cast<ReadPixels>(dlsym(RTLD_DEFAULT, "glReadPixels"));
  if (readPixels == nullptr) return false;
  unsigned char pixel[4] = {};
  readPixels(log.probeX, log.probeY, 1, 1, glRgba, glUnsignedByte, pixel);
  const unsigned want = log.probeRgb;
  const unsigned tolerance = log.probeTolerance;
  return near(pixel[0], (want >> 16) & 0xffu, tolerance) && near(pixel[1], (want >> 8) & 0xffu, tolerance) &&
         near(pixel[2], want & 0xffu, tolerance);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void glfwSwapBuffers(GLFWwindow* window) {
  if (swapLog == nullptr) {
    realSwapBuffers(window);
    return;
  }
  SwapLog& log = *swapLog;
  const std::uint64_t number = log.swaps + 1;
  const std::uint32_t request = loadAcquire(log.probeSerial);
  const bool found = request != log.seenSerial && frameMatches(log);

  realSwapBuffers(window);

  const std::int64_t now = nowNs();
  if (number == 1) log.firstSwapNs = now;
  storeRelease(log.lastSwapNs, now);
  storeRelease(log.swaps, number);
  if (found) {
    log.seenSwap = number;
    log.seenNs = now;
    storeRelease(log.seenSerial, request);
  }
}
