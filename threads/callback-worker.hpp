#pragma once
// The callback worker: runs a job on a lightweight thread of its own on
// behalf of a thread that is inside a foreign call (the window library's
// event processing calling back into the application).
//
// The calling thread stays suspended while the job runs: it is neither on
// the ready queue nor waiting on a mailbox, so nothing but the job's end
// resumes it. The job runs at atomic depth 0 like any other thread: it may
// be preempted, and other ready threads may run before it finishes.
//
// When the job has returned, every thread that is ready then has one turn,
// in queue order, before the caller resumes (still inside its foreign call):
// so when runOnCallbackWorker returns, a receiver that the job handed an
// item to has had its turn, even if a time-slice expiry cut its first one
// short. It is one turn each, not a loop until nobody is ready. A
// preemption that is pending at the job's end is carried out by that turn;
// with no other thread ready there is no turn, and it waits for the
// caller's next safe point. Why a turn, and why only one: HACKING.md, "The
// road of one pointer event".
//
// One worker thread serves every job of a scheduler run. It is created by
// the first job of the run and waits, idle, between jobs; a worker left over
// from an earlier run is never resumed. A job started while the worker is
// busy (a job that itself makes a foreign call call back) gets a further
// worker.
//
// A failure of the job never leaves the worker's stack: it is caught there
// and handed back to the caller at once, with no turn for the ready threads,
// so that nothing runs between the failure and the caller's report of it.
// A preemption pending then waits for the caller's next safe point.

#include <exception>
#include <memory>

namespace quadrel::threads {

using CallbackJob = void (*)(void* context);

// Runs job(context) on the callback worker, on behalf of the caller.
//
// Requires: a lightweight thread of a run, on the OS thread that runs it
// (outside a run the process stops with one line).
// Effects: suspends the caller and runs the job on the run's worker, a
// further one where that is busy (above); returns once the job has
// finished: null when it returned normally, the failure that ended it
// otherwise. Still inside its foreign call, the caller does not act on a
// pending preemption here: it waits for the caller's next safe point.
// On failure: the job's failure is returned, never thrown. Where no memory
// is left to make a worker, std::bad_alloc (threads/scheduler.hpp, "Out
// of memory"), before the job runs.
std::exception_ptr runOnCallbackWorker(CallbackJob job, void* context);

// Runs `job()` on the callback worker: the same for a callable.
//
// Requires: as above; `job` is called without arguments and is not copied:
// it lives on the suspended caller's stack while the job runs.
// Effects: as above.
// On failure: as above.
template <class Job>
std::exception_ptr runOnCallbackWorker(Job& job) {
  return runOnCallbackWorker([](void* context) { (*static_cast<Job*>(context))(); },
                             const_cast<void*>(static_cast<const void*>(std::addressof(job))));
}

}  // namespace quadrel::threads
