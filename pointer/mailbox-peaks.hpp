#pragma once
// For measuring builds only: the peak lengths of the pointer path's two
// mailboxes, written to standard error as the process exits, as
//   mailbox peaks: pointerEventMailbox N, markerQueue M
// The program itself never reports them; its standard error stays quiet.

#include "pointer/pointer-event.hpp"
#include "scene/marker-queue.hpp"

namespace quadrel::pointer {

// Registers the report as an at-exit action. Both mailboxes must live until
// the exit, as the program's do. Call it at most once.
void reportMailboxPeaksAtExit(const PointerEventMailbox& pointerEvents, const scene::MarkerQueue& markerQueue);

}  // namespace quadrel::pointer
