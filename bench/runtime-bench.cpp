// Thread switches of the runtime side by side with Boost.Fiber doing the
// same work under its default round-robin scheduler, a raw Boost.Context
// fiber switch and ucontext's swapcontext. Every figure is one round trip:
// two switches, there and back.

#include "threads/mailbox.hpp"
#include "threads/scheduler.hpp"

#include <benchmark/benchmark.h>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/fiber/all.hpp>

#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quadrel::threads;

void BM_RuntimeYieldRoundTrip(benchmark::State& state) {
  bool done = false;
  runScheduler([&] {
    spawn([&] {
      for (auto _ : state) yieldToOthers();
      done = true;
    });
    spawn([&] {
      while (!done) yieldToOthers();
    });
  });
}
BENCHMARK(BM_RuntimeYieldRoundTrip);

void BM_RuntimePostReceiveRoundTrip(benchmark::State& state) {
  Mailbox<int> request;
  Mailbox<int> reply;
  bool done = false;
  runScheduler([&] {
    spawn([&] {
      while (true) reply.post(request.receive());
    });
    spawn([&] {
      for (auto _ : state) {
        request.post(1);
        benchmark::DoNotOptimize(reply.receive());
      }
      done = true;
    });
  });
  benchmark::DoNotOptimize(done);
}
BENCHMARK(BM_RuntimePostReceiveRoundTrip);

// Boost.Fiber, default scheduler (round robin), on the benchmark's thread.
void BM_BoostFiberYieldRoundTrip(benchmark::State& state) {
  bool done = false;
  boost::fibers::fiber a([&] {
    for (auto _ : state) boost::this_fiber::yield();
    done = true;
  });
  boost::fibers::fiber b([&] {
    while (!done) boost::this_fiber::yield();
  });
  a.join();
  b.join();
}
BENCHMARK(BM_BoostFiberYieldRoundTrip);

// An item handed to a waiting receiver and back, as with the mailboxes.
void BM_BoostFiberChannelRoundTrip(benchmark::State& state) {
  boost::fibers::unbuffered_channel<int> request;
  boost::fibers::unbuffered_channel<int> reply;
  boost::fibers::fiber echo([&] {
    int item = 0;
    while (request.pop(item) == boost::fibers::channel_op_status::success) reply.push(item);
  });
  boost::fibers::fiber client([&] {
    for (auto _ : state) {
      request.push(1);
      int item = 0;
      reply.pop(item);
      benchmark::DoNotOptimize(item);
    }
    request.close();
  });
  client.join();
  echo.join();
}
BENCHMARK(BM_BoostFiberChannelRoundTrip);

void BM_RawFiberRoundTrip(benchmark::State& state) {
  namespace ctx = boost::context;
  bool done = false;
  ctx::fiber other(std::allocator_arg, ctx::protected_fixedsize_stack(smallStack), [&](ctx::fiber&& back) {
    while (!done) back = std::move(back).resume();
    return std::move(back);
  });
  for (auto _ : state) other = std::move(other).resume();
  done = true;
  std::move(other).resume();
}
BENCHMARK(BM_RawFiberRoundTrip);

ucontext_t mainContext;
ucontext_t otherContext;
void ucontextPartner() {
  for (;;) swapcontext(&otherContext, &mainContext);
}

void BM_SwapcontextRoundTrip(benchmark::State& state) {
  std::vector<char> stack(smallStack);
  getcontext(&otherContext);
  otherContext.uc_stack.ss_sp = stack.data();
  otherContext.uc_stack.ss_size = stack.size();
  otherContext.uc_link = nullptr;
  makecontext(&otherContext, ucontextPartner, 0);
  for (auto _ : state) swapcontext(&mainContext, &otherContext);
}
BENCHMARK(BM_SwapcontextRoundTrip);

// Mailbox containers: the std::deque in use against the two-list batched
// queue (post pushes onto a back list; taking reverses it into a front list
// when the front runs dry), each fed in bursts of eight and drained.
template <class Queue>
void burstThroughput(benchmark::State& state) {
  Queue queue;
  int sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) queue.push(i);
    for (int i = 0; i < 8; ++i) sum += queue.pop();
  }
  benchmark::DoNotOptimize(sum);
}

struct DequeQueue {
  std::deque<int> items;
  void push(int v) { items.push_back(v); }
  int pop() {
    int v = items.front();
    items.pop_front();
    return v;
  }
};
struct TwoListQueue {
  std::vector<int> front, back;  // front is kept reversed: its end is the oldest
  void push(int v) { back.push_back(v); }
  int pop() {
    if (front.empty()) {
      front.assign(back.rbegin(), back.rend());
      back.clear();
    }
    int v = front.back();
    front.pop_back();
    return v;
  }
};
void BM_MailboxContainerDeque(benchmark::State& state) { burstThroughput<DequeQueue>(state); }
void BM_MailboxContainerTwoList(benchmark::State& state) { burstThroughput<TwoListQueue>(state); }
BENCHMARK(BM_MailboxContainerDeque);
BENCHMARK(BM_MailboxContainerTwoList);

// Keeps the console output and remembers the time per iteration of each run.
// The library's --benchmark_color does not reach a reporter of one's own:
// colours only on a terminal, so that a pipe or a file gets plain text.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) == 1 ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> nanoseconds;
};

void printRatio(const RatioReporter& r, const char* what, const std::string& a, const std::string& b) {
  auto x = r.nanoseconds.find(a);
  auto y = r.nanoseconds.find(b);
  if (x == r.nanoseconds.end() || y == r.nanoseconds.end()) return;
  std::printf("%-58s %8.2f\n", what, x->second / y->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (round trip against round trip)\n");
  printRatio(reporter, "Boost.Fiber yield / runtime yield (target >= 5)", "BM_BoostFiberYieldRoundTrip",
             "BM_RuntimeYieldRoundTrip");
  printRatio(reporter, "Boost.Fiber channel / runtime post-receive (target >= 4)", "BM_BoostFiberChannelRoundTrip",
             "BM_RuntimePostReceiveRoundTrip");
  printRatio(reporter, "runtime yield / raw fiber switch (target <= 2)", "BM_RuntimeYieldRoundTrip",
             "BM_RawFiberRoundTrip");
  printRatio(reporter, "swapcontext / runtime yield (target >= 10)", "BM_SwapcontextRoundTrip",
             "BM_RuntimeYieldRoundTrip");
  printRatio(reporter, "post-receive round trip / raw fiber switch", "BM_RuntimePostReceiveRoundTrip",
             "BM_RawFiberRoundTrip");
  printRatio(reporter, "two-list mailbox container / std::deque", "BM_MailboxContainerTwoList",
             "BM_MailboxContainerDeque");
  benchmark::Shutdown();
}
