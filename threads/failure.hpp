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
// carries one. Line breaks and tabs in the message are folded to spaces,
// every other control character written as its escape (\x1b for ESC).
std::string describeFailure(std::exception_ptr failure);

// Writes all of `text` to standard error, unbuffered, after the rest of any
// failure line still waiting for standard error (reportAndFailAtExit), and
// waits as long as standard error takes nothing: for the lines after which
// the process ends.
void writeToStandardError(std::string_view text) noexcept;

// The exit sequence: runs the at-exit actions (which write out buffered
// standard output) and exits with status 0, or with status 1 once a failure
// has been reported through reportAndFailAtExit (a failure that ended a
// lightweight thread among them).
[[noreturn]] void exitNormally();

// A failure that ends nothing now but makes the run a failed one: reports
// "unhandled exception: " + description + "\n" on standard error at once,
// in the one form of failAtTopLevel, and the process goes on; its normal
// end then exits with status 1. Never holds up the lightweight threads:
// while standard error takes nothing (a pipe that nobody reads, a terminal
// held with Ctrl-S) the line waits, in order with any other, and a
// lightweight thread of its own writes it out when it can, giving the
// processor to the others meanwhile; the run ends only once it has. Outside
// a run it writes and waits. The scheduler reports through it every failure
// that ends a lightweight thread; code that handles an error itself and
// goes on (the pointer thread's output errors) calls it directly, and then
// no failure ends the thread, so each failure gives exactly one line.
void reportAndFailAtExit(std::string_view description) noexcept;

// The top-level failure handler: writes "unhandled exception: " +
// description + "\n" to standard error (after any line still waiting),
// runs the at-exit actions and exits with status 1.
[[noreturn]] void failAtTopLevel(std::string_view description);

// A crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT, in the program or in
// a library it calls) gets one line on standard error, such as
// "unhandled exception: SIGSEGV: the program crashed (segmentation fault)",
// written with write(2) from the signal's handler. The handler runs on an
// alternate stack on the calling OS thread, so that a stack that has run
// into its guard page (a lightweight thread's among them) still reports.
// The signal then goes on as it would have without the handler: the
// default action, so that the exit status and any core dump are the
// signal's; or a handler installed before this call (AddressSanitizer's,
// in the sanitizer build), which then reports the crash in its own way.
// The line waits for standard error about a second at most (a pipe that
// nobody reads, a terminal held with Ctrl-S); then the signal goes on
// without it. Unblocks the five signals on the calling OS thread, and so
// on the threads it starts afterwards (a parent may leave them blocked,
// and a fault with its signal blocked kills the process at once). Called
// once, before the run, by the OS thread that runs it.
void reportFatalSignals();

// Control came back to an ended thread: writes "Thread didn't exit
// properly.\n" and exits at once with status 1, skipping the at-exit actions.
[[noreturn]] void threadDidNotExitProperly();

}  // namespace quadrel::threads
