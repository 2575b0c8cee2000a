#pragma once
// The program, composed top-down from its folders: the scene opens the
// window, markerQueue joins the pointer path to the frame loop, the
// pointer path is wired to the window, and its threads and the frame loop
// are spawned. Both entry points run it: main.cpp as it is,
// bench/mailbox-peaks/main.cpp with a watch on the pointer path's two
// mailboxes.

#include "marker/marker-queue.hpp"
#include "pointer/pointer-event.hpp"
#include "pointer/wiring.hpp"

namespace quadrel::program {

// Told both mailboxes of the pointer path once they exist, before any
// event can reach them. Both live until the process exits.
using MailboxWatch = void (*)(const pointer::PointerEventMailbox& pointerEvents,
                              const marker::MarkerQueue& markerQueue);

// The body of the first lightweight thread: opens the scene, creates
// markerQueue, wires the pointer path with `resources` (which must outlive
// the run), tells `watch` the mailboxes if given, and then spawns the
// program's threads, in this order: the callback set-up thread,
// pointerEventThread, the frame loop. A start-up step that fails throws
// before anything is spawned, or, if a spawn itself fails, with the frame
// loop not spawned, so the run ends; runProgram then ends the process.
void startProgram(const pointer::PointerResources& resources, MailboxWatch watch);

// The whole run: prepares the standard streams, gives a crash its line
// (threads::reportFatalSignals), leaves the software renderer room for its
// threads (bridge::leaveRoomForTheRenderersThreads), runs startProgram on
// the scheduler with the real exportHandlers, the grid's lines and
// standard output, and exits when the scheduler stops (status 1 after a
// failure). The one top-level exit for a failure: a start-up step that
// fails ends the process with status 1 and one line.
[[noreturn]] void runProgram(MailboxWatch watch = nullptr);

}  // namespace quadrel::program
