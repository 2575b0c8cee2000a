#include "program.hpp"

#include "bridge/glfw-input.hpp"
#include "bridge/renderer-threads.hpp"
#include "marker/marker-queue.hpp"
#include "pointer/snapping.hpp"
#include "pointer/wiring.hpp"
#include "scene/frame-loop.hpp"
#include "scene/startup.hpp"
#include "threads/failure.hpp"
#include "threads/keep-until-exit.hpp"
#include "threads/process.hpp"
#include "threads/scheduler.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace quadrel::program {

void startProgram(const pointer::PointerResources& resources, MailboxWatch watch) {
  const scene::Scene scene = scene::openScene();
  // The hand-off first, then the pointer path, which posts to it, then the
  // frame loop, which takes from it.
  marker::MarkerQueue& markerQueue = threads::keepUntilExit<marker::MarkerQueue>();
  pointer::PointerPath pointerPath = pointer::wirePointer(scene.window, resources, markerQueue);
  if (watch != nullptr) watch(pointerPath.events, markerQueue);

  // The thread map. The threads first run in the order spawned: the set-up
  // thread registers the callbacks before the frame loop's first pollEvents
  // can deliver one, and pointerEventThread waits in its mailbox by then.
  // The threads that call the window library or OpenGL take the large
  // stack. The frame loop comes last, so that a spawn that fails leaves no
  // thread that keeps the run going.
  threads::spawn(std::move(pointerPath.setUpCallbacks), threads::largeStack);
  threads::spawn(std::move(pointerPath.eventThread), threads::smallStack);
  threads::spawn([window = scene.window, layers = scene.layers, viewport = scene.viewport,
                  &markerQueue] { scene::frameLoop(window, layers, markerQueue, viewport); },
                 threads::largeStack);
}

void runProgram(MailboxWatch watch) {
  try {
    threads::prepareStandardStreams();
    threads::reportFatalSignals();
    bridge::leaveRoomForTheRenderersThreads();
    static const pointer::GridLinePositions gridLinePositions = pointer::makeGridLinePositions();
    const pointer::PointerResources resources{&bridge::exportHandlers(), &gridLinePositions, stdout};
    // A failed start-up is carried out of the run, which then has no thread
    // that keeps it going, and ends the process below.
    std::exception_ptr startupFailure;
    threads::runScheduler(
        [&resources, watch, &startupFailure] {
          try {
            startProgram(resources, watch);
          } catch (...) {
            startupFailure = std::current_exception();
          }
        },
        threads::largeStack);
    if (startupFailure) std::rethrow_exception(startupFailure);
  } catch (...) {
    threads::failAtTopLevel(threads::describeFailure(std::current_exception()));
  }
  threads::exitNormally();
}

}  // namespace quadrel::program
