#include "threads/callback-worker.hpp"

#include "threads/internal/switch-steps.hpp"
#include "threads/scheduler.hpp"

#include <boost/context/detail/exception.hpp>

#include <cstdint>
#include <utility>

namespace quadrel::threads {
namespace {

using detail::Thread;

// One job in flight, on the suspended caller's stack.
struct Handoff {
  CallbackJob job;
  void* context;
  Thread* caller;
  std::exception_ptr failure;
};

// The job a resumed worker is to run; taken up before the worker leaves
// the atomic section it was resumed in.
Handoff* handedOver = nullptr;

// The worker, idle between jobs; it belongs to one scheduler run.
Thread* idleWorker = nullptr;
std::uint64_t idleWorkerRun = 0;

void workerLoop(Handoff* handoff) {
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
    idleWorker = detail::currentThread();
    idleWorkerRun = detail::schedulerRun();
    detail::resumeSuspended(handoff->caller);
    // The next job resumes the worker here.
    handoff = handedOver;
    atomicEnd();
  }
}

}  // namespace

std::exception_ptr runOnCallbackWorker(CallbackJob job, void* context) {
  Handoff handoff{job, context, detail::currentThread(), nullptr};
  atomicBegin();
  handedOver = &handoff;
  Thread* worker = idleWorker;
  idleWorker = nullptr;
  if (worker == nullptr || idleWorkerRun != detail::schedulerRun())
    worker = detail::createSuspended([first = &handoff] { workerLoop(first); }, smallStack);
  detail::resumeSuspended(worker);
  // Back on the caller, still inside its foreign call: a preemption that
  // became pending waits for the caller's next safe point.
  atomicEndDeferred();
  return std::move(handoff.failure);
}

}  // namespace quadrel::threads
