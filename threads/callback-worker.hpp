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
// When the job has finished, the caller resumes at once (still inside its
// foreign call): the threads that are ready then get no turn first. A
// receiver that the job handed an item to has handled it by then unless its
// turn ended early (a time-slice expiry at the end of its receive or while
// it handled the item, or a yield of its own, as at a post that finds
// items waiting); it is then ready behind the caller and runs at the
// caller's next safe point after a time-slice expiry. A preemption that is
// pending at the job's end stays pending and is carried out at the
// caller's next safe point after its foreign call has returned, never
// inside the call. So a caller that keeps the processor between its safe
// points (the frame loop) holds such a receiver back up to one time slice
// and the stretch to its next safe point.
//
// One worker thread serves every job of a scheduler run. It is created by
// the first job of the run and waits, idle, between jobs; a worker left over
// from an earlier run is never resumed. A job started while the worker is
// busy (a job that itself makes a foreign call call back) gets a further
// worker.
//
// A failure of the job never leaves the worker's stack: it is caught there
// and handed back to the caller at once, like a normal end, so that nothing
// runs between the failure and the caller's report of it. A preemption
// pending then waits for the caller's next safe point.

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
