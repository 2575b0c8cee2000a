#pragma once
// Process-wide set-up of the standard streams, done once before anything
// else runs.

namespace quadrel::threads {

// Sets up the standard streams for the process.
//
// Requires: once, before anything else runs (no lightweight thread, no
// other OS thread).
// Effects: keeps descriptors 0 to 2 occupied (a closed one is reopened on
// /dev/null, read-only, so that a write to it fails as an output error
// instead of landing in whatever file the program opens next), and makes a
// write to a pipe whose reader has gone fail with EPIPE, and a write past
// the file size limit (RLIMIT_FSIZE) fail with EFBIG, instead of killing
// the process.
// On failure: none. A descriptor that cannot be reopened stays closed.
void prepareStandardStreams();

// Whether `fd` (0 to 2) was closed when prepareStandardStreams found it.
//
// Requires: nothing.
// Effects: true where the caller of the program asked for no such stream,
// and the failing writes to the /dev/null that holds it now are no error
// of the run. False for every other descriptor, and before
// prepareStandardStreams.
// On failure: none.
bool closedAtStart(int fd);

}  // namespace quadrel::threads
