#include "threads/callback-worker.hpp"

#include "threads/internal/context-switch.hpp"
#include "threads/internal/switch-steps.hpp"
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

class CallbackWorker {
 public:
  static std::exception_ptr run(CallbackJob job, void* context) {
    Scheduler& s = Scheduler::the;
    Scheduler::requireThreadOfRun(operations::callbackJob);
    Handoff handoff{job, context, Scheduler::currentThread(), nullptr};
    atomicBegin();
    s.handedOver_ = &handoff;
    // The idle worker belongs to this run: the scheduler lets it go when a
    // run stops.
    Thread* worker = s.idleWorker_;
    s.idleWorker_ = nullptr;
    if (worker == nullptr) worker = Scheduler::createSuspended([first = &handoff] { workerLoop(first); }, smallStack);
    Scheduler::suspendAndSwitchTo(worker);
    // Back on the caller, still inside its foreign call: a preemption that
    // became pending while the job ran waits for the caller's next safe
    // point.
    atomicEndDeferred();
    return std::move(handoff.failure);
  }

 private:
  static void workerLoop(Handoff* handoff) {
    Scheduler& s = Scheduler::the;
    for (;;) {
      // Preemption is possible from here on, while the job runs. The
      // failure travels as a value.
      handoff->failure = failureOf([handoff] { handoff->job(handoff->context); });

      // The job has finished, failed or not: straight back to the caller.
      // A failure is the caller's to report (the window library's callbacks
      // end the process with it), with nothing run in between.
      atomicBegin();
      s.idleWorker_ = Scheduler::currentThread();
      Scheduler::suspendAndSwitchTo(handoff->caller);
      // The next job resumes the worker here.
      handoff = s.handedOver_;
      atomicEnd();
    }
  }
};

}  // namespace detail

std::exception_ptr runOnCallbackWorker(CallbackJob job, void* context) {
  return detail::CallbackWorker::run(job, context);
}

}  // namespace quadrel::threads
