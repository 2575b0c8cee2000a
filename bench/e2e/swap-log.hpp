#pragma once
// The page that the swap shim (inside the program under measurement) and
// the benchmark driver share through a file that both map: the shim counts
// and timestamps buffer swaps there, and on request looks at one pixel of
// every frame before it is swapped, until that pixel shows the colour the
// driver waits for.
//
// Every field is accessed with the atomic built-ins below; the driver only
// writes the probe request, the shim only writes the rest.

#include <cstdint>

namespace quadrel::bench {

// The environment variable that names the shared file.
inline constexpr const char* swapLogVariable = "QUADREL_BENCH_SWAP_LOG";
inline constexpr std::uint64_t swapLogMagic = 0x51554144'53574150ull;  // "QUADSWAP"

struct alignas(64) SwapLog {
  std::uint64_t magic;  // written by the driver

  // Written by the shim after each swap returns. Times are CLOCK_MONOTONIC
  // nanoseconds, the clock of std::chrono::steady_clock.
  std::uint64_t swaps;
  std::int64_t firstSwapNs;
  std::int64_t lastSwapNs;

  // The probe request, written by the driver: the pixel at (probeX, probeY)
  // in OpenGL window coordinates (origin bottom left) is to show the colour
  // probeRgb (0xRRGGBB) to within probeTolerance per component. Raising
  // probeSerial (last, with release order) arms a new request.
  std::int32_t probeX;
  std::int32_t probeY;
  std::uint32_t probeRgb;
  std::uint32_t probeTolerance;
  std::uint32_t probeSerial;

  // The answer, written by the shim: the number of the swap (1 for the
  // first) that presented the first frame matching request seenSerial, and
  // when that swap returned. seenSerial is written last.
  std::uint32_t seenSerial;
  std::uint64_t seenSwap;
  std::int64_t seenNs;
};

template <class T>
T loadAcquire(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

template <class T>
void storeRelease(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

}  // namespace quadrel::bench
