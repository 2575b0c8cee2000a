#pragma once
// Room for the software renderer's threads. Mesa's llvmpipe starts a
// rasteriser thread and a compute thread per processor when the first
// context is made, and where it cannot start them all (a process limit,
// RLIMIT_NPROC, or a cgroup's pids.max below what it needs) it waits for
// them forever inside glfwCreateWindow: no window and no line. Set
// LP_NUM_THREADS=0 and it starts none, rendering on the calling thread;
// drivers of graphics cards do not read it.
//
// The room is read off what the system says (the limits and the counts
// they are held against), with no thread started to find out.

#include <cstdint>
#include <optional>
#include <string>

namespace quadrel::bridge {

// A limit on tasks (threads, processes) and how many it counts now; either
// is unknown where the system did not say.
// `current` may also be more than it counts (every thread of the system
// in place of one user's), where that leaves room enough.
struct TaskLimit {
  std::optional<std::int64_t> most;     // no value: unlimited, or not known
  std::optional<std::int64_t> current;  // no value: not known
};

// What the system says about the room for new threads of this process.
struct ThreadRoom {
  // RLIMIT_NPROC against the threads of the process's real user, unless
  // the process may go past it (CAP_SYS_RESOURCE or CAP_SYS_ADMIN).
  TaskLimit userLimit;
  // The pids.max of the process's cgroup or an ancestor's (a systemd
  // TasksMax is one) that leaves the least room, against the pids.current
  // of the same cgroup.
  TaskLimit cgroupLimit;
};

enum class RendererChoice {
  AsTheDriverWants,    // leave LP_NUM_THREADS as it is
  OnTheCallersThread,  // set LP_NUM_THREADS=0
  TryThem,             // a limit binds but its count is not known: start the threads to see
};

// The choice for `wanted` new threads. A non-empty LP_NUM_THREADS is the
// user's choice and stands; set but empty it is unset, as the driver reads
// it. Otherwise the threads fit where every known limit leaves room for
// them all; where a limit is known to leave too little, they go on the
// caller's thread; where a limit is finite but what it counts is not known,
// they are tried.
RendererChoice chooseRendererThreads(const char* lpNumThreads, const ThreadRoom& room, std::int64_t wanted);

// Reads the room for `wanted` new threads off the system, from files
// alone: RLIMIT_NPROC (unless the effective capabilities in
// `procRoot`/self/status let the process past it) against the threads of
// the process's real user, and the cgroup that `procRoot`/self/cgroup
// names (v2, or v1's pids hierarchy), with its ancestors, under
// `cgroupRoot`. The user's threads are counted as every thread of the
// system (loadavg) where that leaves room enough, and one process after
// the other under `procRoot` only where it does not.
ThreadRoom readThreadRoom(std::int64_t wanted, const std::string& procRoot = "/proc",
                          const std::string& cgroupRoot = "/sys/fs/cgroup");

// The threads that llvmpipe may start on this machine.
std::int64_t renderersThreads();

// Unless LP_NUM_THREADS is set already (the user's choice stands), sets
// LP_NUM_THREADS=0 for the driver to read where the system leaves too
// little room for the renderer's threads. Called before the window library
// makes a context, while the process has no other thread.
void leaveRoomForTheRenderersThreads();

}  // namespace quadrel::bridge
