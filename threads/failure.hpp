#pragma once
// How the process ends: normally, through a failure at the process level, or
// because control came back to a thread that had ended.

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
// carries one. Line breaks in the message are folded to spaces.
std::string describeFailure(std::exception_ptr failure);

// Writes all of `text` to standard error at once, unbuffered.
void writeToStandardError(std::string_view text) noexcept;

// The exit sequence: runs the at-exit actions (which write out buffered
// standard output) and exits with status 0, or with status 1 once a failure
// has been reported through failAtExit (a failure that ended a lightweight
// thread among them).
[[noreturn]] void exitNormally();

// A failure that ends nothing now but makes the run a failed one: writes
// "unhandled exception: " + description + "\n" to standard error at once,
// as failAtTopLevel does, and the process goes on; its normal end then
// exits with status 1. The scheduler reports through it every failure that
// ends a lightweight thread; code that handles an error itself and goes on
// (the pointer thread's output errors) calls it directly, and then no
// failure ends the thread, so each failure gives exactly one line.
void failAtExit(std::string_view description) noexcept;

// The top-level failure handler: writes "unhandled exception: " +
// description + "\n" to standard error, runs the at-exit actions and exits
// with status 1.
[[noreturn]] void failAtTopLevel(std::string_view description);

// Control came back to an ended thread: writes "Thread didn't exit
// properly.\n" and exits at once with status 1, skipping the at-exit actions.
[[noreturn]] void threadDidNotExitProperly();

}  // namespace quadrel::threads
