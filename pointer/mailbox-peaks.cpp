/*
 * Remembers two mailboxes and prints their peak sizes from a handler that runs at normal process
 * exit.
 */
#include "pointer/mailbox-peaks.hpp"

#include <cstdio>
#include <cstdlib>

namespace quadrel::pointer {
namespace {

// std::atexit takes a function without parameters, so writeReport finds the mailboxes here; both
// are set before it is registered.
const PointerEventMailbox* watchedPointerEvents = nullptr;
const scene::MarkerQueue* watchedMarkerQueue = nullptr;

void writeReport() {
  std::fprintf(stderr, "mailbox peaks: pointerEventMailbox %zu, markerQueue %zu\n", watchedPointerEvents->peakSize(),
               watchedMarkerQueue->peakSize());
}

}  // namespace

void reportMailboxPeaksAtExit(const PointerEventMailbox& pointerEvents, const scene::MarkerQueue& markerQueue) {
  watchedPointerEvents = &pointerEvents;
  watchedMarkerQueue = &markerQueue;
  std::atexit(writeReport);
}

}  // namespace quadrel::pointer
