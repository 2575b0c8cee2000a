// The program as it is, with a watch on the pointer path's two mailboxes;
// as the process exits it writes their peak lengths to standard error, as
//   mailbox peaks: pointerEventMailbox N, markerQueue M

#include "marker/marker-queue.hpp"
#include "pointer/pointer-event.hpp"
#include "program.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace quadrel;

// Both live until the exit, as program.hpp: MailboxWatch promises.
const pointer::PointerEventMailbox* watchedPointerEvents = nullptr;
const marker::MarkerQueue* watchedMarkerQueue = nullptr;

void writeReport() {
  std::fprintf(stderr, "mailbox peaks: pointerEventMailbox %zu, markerQueue %zu\n", watchedPointerEvents->peakSize(),
               watchedMarkerQueue->peakSize());
}

void watch(const pointer::PointerEventMailbox& pointerEvents, const marker::MarkerQueue& markerQueue) {
  watchedPointerEvents = &pointerEvents;
  watchedMarkerQueue = &markerQueue;
  std::atexit(writeReport);
}

}  // namespace

int main() { program::runProgram(watch); }
