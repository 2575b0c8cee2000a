#pragma once
// An unbounded first-in first-out mailbox between lightweight threads.
//
// post never waits: it hands the item straight to a waiting receiver and
// switches to it, stores it and goes on when the mailbox was empty, or
// appends it and yields when items were already waiting (flow control for a
// poster that runs ahead of its receiver). receive waits while the mailbox
// is empty; poll never waits. Every operation is one atomic section.
//
// Items are moved in and out, never copied or changed; large items travel
// as shared pointers to const data.

#include "threads/internal/switch-steps.hpp"
#include "threads/scheduler.hpp"

#include <deque>
#include <optional>
#include <utility>

namespace quadrel::threads {

template <class T>
class Mailbox {
 public:
  Mailbox() = default;
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  void post(T item) {
    atomicBegin();
    if (items_.empty() && !waiting_.empty()) {
      Receiver receiver = waiting_.front();
      waiting_.pop_front();
      receiver.slot->emplace(std::move(item));
      Steps::readyAndSwitchTo(receiver.thread);
    } else if (items_.empty()) {
      items_.push_back(std::move(item));
      notePeak();
    } else {
      items_.push_back(std::move(item));
      notePeak();
      Steps::readyAndRunNext();
    }
    atomicEnd();
  }

  T receive() {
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

  std::optional<T> poll() {
    atomicBegin();
    std::optional<T> item;
    if (!items_.empty()) {
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    atomicEnd();
    return item;
  }

  // Items waiting to be taken, now and at most so far. An item handed
  // straight to a waiting receiver never waits.
  std::size_t size() const { return items_.size(); }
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

  std::deque<T> items_;
  std::deque<Receiver> waiting_;
  std::size_t peakSize_ = 0;
};

}  // namespace quadrel::threads
