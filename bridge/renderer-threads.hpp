#pragma once
// Room for the software renderer's threads. Mesa's llvmpipe starts a
// rasteriser thread and a compute thread per processor when the first
// context is made, and where it cannot start them all (a process limit,
// RLIMIT_NPROC, or a cgroup's pids.max below what it needs) it waits for
// them forever inside glfwCreateWindow: no window and no line. Set
// LP_NUM_THREADS=0 and it starts none, rendering on the calling thread;
// drivers of graphics cards do not read it.

namespace quadrel::bridge {

// Unless LP_NUM_THREADS is set already (the user's choice stands), starts
// as many threads as llvmpipe would, all at once, and lets them end; if
// they do not all start, sets LP_NUM_THREADS=0 for the driver to read.
// Called before the window library makes a context, while the process has
// no other thread.
void leaveRoomForTheRenderersThreads();

}  // namespace quadrel::bridge
