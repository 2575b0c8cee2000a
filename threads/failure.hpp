#pragma once
// How the process ends: normally, through a failure at the process level,
// because control came back to a thread that had ended, or in a crash.
//
// Every failure line is one line of text: its description is cleaned as
// describeFailure cleans a message (line breaks and tabs become spaces,
// other control characters escapes), so that nothing in it can end the line
// early or, in a terminal, overwrite its start. Where no memory is left to
// put a line together, it still goes out whole, in pieces.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quadrel::threads {

// The application's own failures. Described as "Fail: " + message.
struct Fail : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One line naming a failure: its kind, then ": " and its message where it
// carries one.
//
// Requires: nothing.
// Effects: returns the line, without a line feed: the kind is "Fail" for
// a Fail, the demangled type for anything else ("Fail: no failure" for
// null); the message is what() of a std::exception. Line breaks and tabs in the message are folded to
// spaces, every other control character written as its escape (\x1b for
// ESC).
// On failure: std::bad_alloc, where no memory is left for the line.
std::string describeFailure(std::exception_ptr failure);

// Writes all of `text` to standard error, for the lines after which the
// process ends.
//
// Requires: nothing; inside a run or outside one.
// Effects: writes, unbuffered, first the rest of any failure line still
// waiting for standard error (reportAndFailAtExit), then `text`, and waits
// as long as standard error takes nothing, holding the OS thread: nothing
// else is to run.
// On failure: none; where standard error fails, what is left goes nowhere.
void writeToStandardError(std::string_view text) noexcept;

// Ends the process normally: the exit sequence.
//
// Requires: nothing; the program calls it once its run is over.
// Effects: runs the at-exit actions (which write out buffered standard
// output) and exits with status 0, or with status 1 once a failure has
// been reported through reportAndFailAtExit (a failure that ended a
// lightweight thread among them).
// On failure: none; it does not return.
[[noreturn]] void exitNormally();

// Reports a failure that ends nothing now but makes the run a failed one.
//
// Requires: nothing; inside a run or outside one.
// Effects: reports "unhandled exception: " + description + "\n" on
// standard error at once, in the one form of failAtTopLevel, and the
// process goes on; its normal end then exits with status 1. Never holds up
// the lightweight threads: while standard error takes nothing (a pipe that
// nobody reads, a terminal held with Ctrl-S) the line waits, in order with
// any other, and a lightweight thread of its own writes it out when it
// can, giving the processor to the others meanwhile; the run ends only
// once it has. Outside a run it writes and waits. The scheduler reports
// through it every failure that ends a lightweight thread; code that
// handles an error itself and goes on (the pointer thread's output errors)
// calls it directly, and then no failure ends the thread, so each failure
// gives exactly one line.
// On failure: none. Where no memory is left for the line, for its waiting
// or for its thread, the same line still goes out whole, in pieces, the
// caller then waiting for it while it gives the processor to the others.
void reportAndFailAtExit(std::string_view description) noexcept;

// Ends the process at once with a failure: the top-level failure handler.
//
// Requires: nothing.
// Effects: writes "unhandled exception: " + description + "\n" to
// standard error (after any line still waiting), as writeToStandardError
// writes, runs the at-exit actions and exits with status 1.
// On failure: none; it does not return. Where no memory is left, the line
// still goes out whole, in pieces.
[[noreturn]] void failAtTopLevel(std::string_view description);

// Gives a crash its line on standard error.
//
// Requires: the OS thread that runs the scheduler, once, before the run.
// Effects: from then on a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT, in the program or in a library it calls) gets one line on
// standard error, such as "unhandled exception: SIGSEGV: the program
// crashed (segmentation fault)", written with write(2) from the signal's
// handler. The handler runs on an alternate stack on the calling OS
// thread, so that a stack that has run into its guard page (a lightweight
// thread's among them) still reports. The line waits for standard error
// about a second at most (a pipe that nobody reads, a terminal held with
// Ctrl-S); then the signal goes on without it. The signal then goes on as
// it would have without the handler: the default action, so that the exit
// status and any core dump are the signal's; or a handler installed before
// this call (AddressSanitizer's, in the sanitizer build), which then
// reports the crash in its own way. Unblocks the five signals on the
// calling OS thread, and so on the threads it starts afterwards (a parent
// may leave them blocked, and a fault with its signal blocked kills the
// process at once). A second call changes nothing.
// On failure: none. Where no alternate stack can be made, the handler runs
// on the crashing stack.
void reportFatalSignals();

// Ends the process because control came back to an ended thread.
//
// Requires: nothing.
// Effects: writes "Thread didn't exit properly.\n" (after any failure line
// still waiting) and exits at once with status 1, skipping the at-exit
// actions: the runtime's state is past trusting.
// On failure: none; it does not return.
[[noreturn]] void threadDidNotExitProperly();

}  // namespace quadrel::threads
