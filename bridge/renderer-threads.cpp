#include "bridge/renderer-threads.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace quadrel::bridge {
namespace {

// Threads that wait until every one of them has been tried.
struct Probe {
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
};

void* waitForTheEnd(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  std::unique_lock lock(probe->mutex);
  probe->released.wait(lock, [probe] { return probe->done; });
  return nullptr;
}

// Starts up to `wanted` threads at once, with every signal blocked and a
// small stack; returns how many started, once they have all ended.
int threadsThatStart(int wanted) {
  Probe probe;
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 64 * 1024);
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::vector<pthread_t> started;
  started.reserve(static_cast<std::size_t>(wanted));
  for (int i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, waitForTheEnd, &probe) != 0) break;
    started.push_back(thread);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::pthread_attr_destroy(&attributes);
  {
    const std::lock_guard lock(probe.mutex);
    probe.done = true;
  }
  probe.released.notify_all();
  for (const pthread_t thread : started) ::pthread_join(thread, nullptr);
  return static_cast<int>(started.size());
}

// The threads that llvmpipe may start on this machine: two per online
// processor (at most 32 of them, its own limit) and one for its shader
// cache.
int renderersThreads() {
  constexpr long mostPerPool = 32;
  const long processors = std::clamp(::sysconf(_SC_NPROCESSORS_ONLN), 1L, mostPerPool);
  return static_cast<int>(2 * processors + 1);
}

}  // namespace

void leaveRoomForTheRenderersThreads() {
  if (std::getenv("LP_NUM_THREADS") != nullptr) return;
  const int wanted = renderersThreads();
  if (threadsThatStart(wanted) < wanted) ::setenv("LP_NUM_THREADS", "0", 1);
}

}  // namespace quadrel::bridge
