#include "threads/callback-worker.hpp"

#include "threads/internal/context-switch.hpp"
#include "threads/internal/switch-steps.hpp"
#include "threads/internal/thread-core.hpp"
#include "threads/scheduler.hpp"

#include <utility>

namespace quadrel::threads {
namespace detail {

// One job in flight, on the suspended caller's stack.
struct Handoff {
  CallbackJob job;
  void* context;
  Thread* caller;
  std::exception_ptr failure;
};

namespace {

// The body of a worker, from its first job on: each job handed over to it
// by Scheduler::handOverTo, the first one by its maker.
void workerLoop(Handoff* handoff) {
  for (;;) {
    // Preemption is possible from here on, while the job runs. The failure
    // travels as a value.
    handoff->failure = failureOf([handoff] { handoff->job(handoff->context); });

    // The job has finished, failed or not: straight back to the caller. A
    // failure is the caller's to report (the window library's callbacks end
    // the process with it), with nothing run in between.
    atomicBegin();
    handoff = Scheduler::idleAndSwitchTo(handoff->caller);
    // The next job has resumed the worker here.
    atomicEnd();
  }
}

}  // namespace
}  // namespace detail

std::exception_ptr runOnCallbackWorker(CallbackJob job, void* context) {
  using detail::Scheduler;
  Scheduler::requireThreadOfRun(detail::operations::callbackJob);
  detail::Handoff handoff{job, context, Scheduler::currentThread(), nullptr};
  atomicBegin();
  // The idle worker belongs to this run: the scheduler lets it go when a
  // run stops.
  detail::Thread* worker = Scheduler::takeIdleWorker();
  if (worker == nullptr)
    worker = Scheduler::createSuspended([first = &handoff] { detail::workerLoop(first); }, smallStack);
  Scheduler::handOverTo(worker, &handoff);
  // Back on the caller, still inside its foreign call: a preemption that
  // became pending while the job ran waits for the caller's next safe
  // point.
  atomicEndDeferred();
  return std::move(handoff.failure);
}

}  // namespace quadrel::threads
