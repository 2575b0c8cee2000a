#pragma once
// Objects that must outlive every lightweight thread. Threads that are still
// suspended when the scheduler stops (a receiver waiting on its mailbox, a
// poster in the middle of a post) keep references into them, and the
// process exits around those threads without unwinding them, so these
// objects are never destroyed. They stay reachable through the registry
// below, so a leak checker does not report them.

#include <deque>
#include <utility>

namespace quadrel::threads {

// Makes a T that lives until the process exits.
//
// Requires: T constructible from `args`.
// Effects: constructs a T in place from `args` and keeps it, reachable,
// until the process exits; it is never destroyed. The reference stays
// valid for the rest of the process, and earlier ones with it.
// On failure: what T's constructor throws, or std::bad_alloc where no
// memory is left; nothing is kept then.
template <typename T, typename... Args>
T& keepUntilExit(Args&&... args) {
  // A deque keeps its elements in place as it grows, so T need not be
  // movable and earlier references stay valid.
  static auto* const kept = new std::deque<T>;
  return kept->emplace_back(std::forward<Args>(args)...);
}

}  // namespace quadrel::threads
