#pragma once
// An unbounded first-in first-out mailbox between lightweight threads.
//
// post never waits: it hands the item straight to a waiting receiver and
// switches to it, or stores it and goes on when the mailbox was empty. When
// items were already waiting, a mailbox with flow control appends the item
// and yields, so that a poster that runs ahead of its receiver lets the
// other ready threads run first; one without appends it and goes on.
// receive waits while the mailbox is empty; poll never waits. Every
// operation is one atomic section.
//
// receive needs a lightweight thread of a run (threads/scheduler.hpp):
// called outside one, it stops the process with one line that says so.
// post and poll may also be called outside a run, where no thread waits and
// none is ready: a post stores the item and goes on. A receiver that was
// still waiting when its run stopped is never resumed: the next post finds
// it gone and hands the item to a receiver of the run that is on, or stores
// it.
//
// Items are moved in and out, never copied or changed; large items travel
// as shared pointers to const data. An item's move must not throw.
//
// Where no memory is left for the mailbox's own storage, post and receive
// fail as threads/scheduler.hpp says under "Out of memory".
//
// Every operation is inline, the switch to a waiting receiver included, so
// this header brings the runtime's internals and Boost.Context to its users
// (threads/internal/switch-steps.hpp says why).

#include "threads/internal/switch-steps.hpp"
#include "threads/scheduler.hpp"

#include <deque>
#include <optional>
#include <utility>

namespace quadrel::threads {

// What a post does when items are already waiting in the mailbox.
enum class FlowControl {
  // Yields, so that a receiver that waits for its turn gets it before the
  // poster goes on.
  yieldWhenBehind,
  // Goes on at once, however many items wait.
  none,
};

template <class T, FlowControl flowControl = FlowControl::yieldWhenBehind>
class Mailbox {
 public:
  Mailbox() = default;
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Posts `item`: to the receiver that waits, or into the mailbox.
  //
  // Requires: while a run is on, its OS thread; outside a run, any.
  // Effects: hands `item` to the receiver that has waited longest and
  // switches to it, the caller ready behind the others, or appends it (and
  // yields, with flow control, when items were already waiting). A safe
  // point.
  // On failure: std::bad_alloc (threads/scheduler.hpp, "Out of memory"),
  // the item not posted.
  void post(T item) {
    Steps::requireRunsOSThread(detail::operations::post);
    atomicBegin();
    if (items_.empty() && receiverWaits()) {
      Receiver receiver = waiting_.front();
      waiting_.pop_front();
      receiver.slot->emplace(std::move(item));
      Steps::readyAndSwitchTo(receiver.thread);
    } else {
      const bool behind = !items_.empty();
      items_.push_back(std::move(item));
      notePeak();
      if (flowControl == FlowControl::yieldWhenBehind && behind) Steps::readyAndRunNext();
    }
    atomicEnd();
  }

  // Takes the oldest item, waiting for one while the mailbox is empty.
  //
  // Requires: a lightweight thread of a run, on the OS thread that runs it
  // (outside a run the process stops with one line).
  // Effects: takes the oldest item, or, with none, waits until a post hands
  // one over while the other threads run. A safe point.
  // On failure: std::bad_alloc (threads/scheduler.hpp, "Out of memory")
  // before it waits, nothing taken.
  T receive() {
    Steps::requireThreadOfRun(detail::operations::receive);
    atomicBegin();
    std::optional<T> slot;
    if (!items_.empty()) {
      slot.emplace(std::move(items_.front()));
      items_.pop_front();
    } else {
      waiting_.push_back(Receiver{Steps::currentThread(), &slot});
      Steps::waitAndRunNext();  // a post fills the slot before it switches here
    }
    T item = std::move(*slot);
    atomicEnd();
    return item;
  }

  // Takes the oldest item if there is one, without waiting.
  //
  // Requires: while a run is on, its OS thread; outside a run, any.
  // Effects: takes the oldest item, or returns nullopt at once when there is
  // none; never waits, but as a safe point it carries out a pending
  // preemption.
  // On failure: none.
  std::optional<T> poll() {
    Steps::requireRunsOSThread(detail::operations::poll);
    atomicBegin();
    std::optional<T> item;
    if (!items_.empty()) {
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    atomicEnd();
    return item;
  }

  // The number of items waiting to be taken now.
  //
  // Requires: as poll (not checked).
  // Effects: none; an item handed straight to a waiting receiver never
  // waits, and never counts.
  // On failure: none.
  std::size_t size() const { return items_.size(); }

  // The most items that have waited at once, so far.
  //
  // Requires: as poll (not checked).
  // Effects: none, as size.
  // On failure: none.
  std::size_t peakSize() const { return peakSize_; }

 private:
  using Steps = detail::Scheduler;

  void notePeak() {
    if (items_.size() > peakSize_) peakSize_ = items_.size();
  }

  struct Receiver {
    detail::Thread* thread;
    std::optional<T>* slot;
  };

  // Whether a receiver waits, once those left behind by runs that have
  // stopped (always the longest-waiting) are dropped: they never run again.
  bool receiverWaits() {
    while (!waiting_.empty()) {
      if (!Steps::abandoned(waiting_.front().thread)) [[likely]]
        return true;
      waiting_.pop_front();
    }
    return false;
  }

  std::deque<T> items_;
  std::deque<Receiver> waiting_;
  std::size_t peakSize_ = 0;
};

}  // namespace quadrel::threads
