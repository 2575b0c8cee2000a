#include "program.hpp"

#include "bridge/glfw-input.hpp"
#include "bridge/renderer-threads.hpp"
#include "marker/marker-queue.hpp"
#include "pointer/snapping.hpp"
#include "pointer/wiring.hpp"
#include "scene/startup.hpp"
#include "threads/failure.hpp"
#include "threads/keep-until-exit.hpp"
#include "threads/process.hpp"
#include "threads/scheduler.hpp"

#include <cstdio>
#include <exception>

namespace quadrel::program {

void startProgram(const pointer::PointerContext& context, MailboxWatch watch) {
  const scene::Scene scene = scene::openScene();
  // The hand-off first, then the pointer path, which posts to it, then the
  // frame loop, which takes from it. markerQueue is used by threads that
  // are still suspended when the process exits.
  marker::MarkerQueue& markerQueue = threads::keepUntilExit<marker::MarkerQueue>();
  const pointer::PointerEventMailbox& pointerEvents = pointer::wirePointer(scene.window, context, markerQueue);
  if (watch != nullptr) watch(pointerEvents, markerQueue);
  scene::startFrameLoop(scene, markerQueue);
}

void runProgram(MailboxWatch watch) {
  try {
    threads::prepareStandardStreams();
    threads::reportFatalSignals();
    bridge::leaveRoomForTheRenderersThreads();
    static const pointer::GridLinePositions gridLinePositions = pointer::makeGridLinePositions();
    const pointer::PointerContext context{&bridge::exportHandlers(), &gridLinePositions, stdout};
    threads::runScheduler([&context, watch] { startProgram(context, watch); }, threads::largeStack);
  } catch (...) {
    threads::failAtTopLevel(threads::describeFailure(std::current_exception()));
  }
  threads::exitNormally();
}

}  // namespace quadrel::program
