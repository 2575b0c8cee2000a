// The program as it is, composed from the same pieces as its entry point,
// with the program's pointer wiring told both mailboxes of the pointer
// path, which it watches; as the process exits it writes their peak
// lengths to standard error, as
//   mailbox peaks: pointerEventMailbox N, markerQueue M

#include "bridge/glfw-input.hpp"
#include "marker/marker-queue.hpp"
#include "pointer/pointer-event.hpp"
#include "pointer/snapping.hpp"
#include "pointer/wiring.hpp"
#include "scene/startup.hpp"
#include "threads/failure.hpp"
#include "threads/process.hpp"
#include "threads/scheduler.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

using namespace quadrel;

// Both live until the exit: the wiring never frees pointerEventMailbox and
// start-up never frees markerQueue.
const pointer::PointerEventMailbox* watchedPointerEvents = nullptr;
const marker::MarkerQueue* watchedMarkerQueue = nullptr;

void writeReport() {
  std::fprintf(stderr, "mailbox peaks: pointerEventMailbox %zu, markerQueue %zu\n", watchedPointerEvents->peakSize(),
               watchedMarkerQueue->peakSize());
}

}  // namespace

int main() {
  try {
    threads::prepareStandardStreams();
    static const pointer::GridLinePositions gridLinePositions = pointer::makeGridLinePositions();
    const pointer::PointerContext context{&bridge::exportHandlers(), &gridLinePositions, stdout};
    const scene::PointerWiring wirePointer = pointer::programWiring(
        context, [](const pointer::PointerEventMailbox& pointerEvents, const marker::MarkerQueue& markerQueue) {
          watchedPointerEvents = &pointerEvents;
          watchedMarkerQueue = &markerQueue;
          std::atexit(writeReport);
        });
    threads::runScheduler([&wirePointer] { scene::applicationMain(wirePointer); }, threads::largeStack);
  } catch (...) {
    threads::failAtTopLevel(threads::describeFailure(std::current_exception()));
  }
  threads::exitNormally();
}
