#include "threads/callback-worker.hpp"

#include "threads/internal/switch-steps.hpp"
#include "threads/scheduler.hpp"

#include <boost/context/detail/exception.hpp>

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
    Handoff handoff{job, context, Scheduler::currentThread(), nullptr};
    atomicBegin();
    s.handedOver_ = &handoff;
    Thread* worker = s.idleWorker_;
    s.idleWorker_ = nullptr;
    if (worker == nullptr || s.idleWorkerGeneration_ != Scheduler::generation())
      worker = Scheduler::createSuspended([first = &handoff] { workerLoop(first); }, smallStack);
    Scheduler::suspendAndSwitchTo(worker);
    // Back on the caller, still inside its foreign call: a preemption that
    // became pending waits for the caller's next safe point.
    atomicEndDeferred();
    return std::move(handoff.failure);
  }

 private:
  static void workerLoop(Handoff* handoff) {
    Scheduler& s = Scheduler::the;
    for (;;) {
      // Preemption is possible from here on, while the job runs.
      std::exception_ptr failure;
      try {
        handoff->job(handoff->context);
      } catch (const boost::context::detail::forced_unwind&) {
        throw;
      } catch (...) {
        failure = std::current_exception();
      }
      // Outside the handler now: the failure travels as a value.
      handoff->failure = std::move(failure);

      atomicBegin();
      s.idleWorker_ = Scheduler::currentThread();
      s.idleWorkerGeneration_ = Scheduler::generation();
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
