/*
 * Fixes who runs next after a post or a receive by comparing a log that the threads of a run
 * share. A post has three outcomes: with a receiver waiting, it hands the item over and switches
 * to it; with an empty mailbox, it stores the item and goes on; with items already there, it
 * stores the item and yields, unless the mailbox has FlowControl::none. Logs and mailboxes are
 * declared before the run, since the threads hold references to them. runScheduler returns once no
 * thread can go on, even if a receiver still waits, so later checks see the final state.
 */
#include "threads/mailbox.hpp"
#include "threads/failure.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quadrel::threads {
namespace {

using Log = std::vector<std::string>;

TEST(Mailbox, PostToAWaitingReceiverHandsOverAndSwitchesAtOnce) {
  Log log;
  Mailbox<int> box;
  runScheduler([&] {
    spawn([&] { log.push_back("received " + std::to_string(box.receive())); });
    spawn([&] {
      log.push_back("posting");
      box.post(7);
      log.push_back("poster resumes");
    });
    spawn([&] { log.push_back("third"); });
  });
  // The poster goes to the tail of the ready queue, behind "third".
  EXPECT_EQ(log, (Log{"posting", "received 7", "third", "poster resumes"}));
}

TEST(Mailbox, ReceiversWaitingOnOneMailboxAreServedLongestWaitingFirst) {
  Log log;
  Mailbox<int> box;
  runScheduler([&] {
    for (const char* name : {"first", "second", "third"})
      spawn([&log, &box, name] { log.push_back(name + (" got " + std::to_string(box.receive()))); });
    spawn([&] {
      // Each post switches to one receiver, which ends and lets the poster go on: 1 goes to first,
      // 2 to second, 3 to third.
      for (int i = 1; i <= 3; ++i) box.post(i);
    });
  });
  EXPECT_EQ(log, (Log{"first got 1", "second got 2", "third got 3"}));
}

TEST(Mailbox, PostToAnEmptyMailboxWithNoReceiverGoesOnAtOnce) {
  Log log;
  Mailbox<int> box;
  runScheduler([&] {
    spawn([&] {
      box.post(1);
      log.push_back("poster goes on");
    });
    spawn([&] { log.push_back("other"); });
  });
  EXPECT_EQ(log, (Log{"poster goes on", "other"}));
  EXPECT_EQ(box.size(), 1u);
}

TEST(Mailbox, PostToAMailboxThatHoldsItemsYieldsToTheNextReadyThread) {
  Log log;
  Mailbox<int> box;
  runScheduler([&] {
    spawn([&] {
      box.post(1);
      log.push_back("after first post");
      // The mailbox already holds 1, so this post stores 2 and goes behind the other thread; the
      // first post found it empty and did not yield.
      box.post(2);
      log.push_back("after second post");
    });
    spawn([&] { log.push_back("other"); });
  });
  EXPECT_EQ(log, (Log{"after first post", "other", "after second post"}));
}

TEST(Mailbox, PostThatWouldYieldGoesOnWhenNoOtherThreadIsReady) {
  Log log;
  Mailbox<int> box;
  runScheduler([&] {
    // The body is the only thread: the second post finds an item waiting and would yield, but the
    // ready queue is empty.
    box.post(1);
    box.post(2);
    log.push_back("went on");
  });
  EXPECT_EQ(log, (Log{"went on"}));
  EXPECT_EQ(box.size(), 2u);
}

// Without flow control a post never yields, however many items wait; a
// waiting receiver is still handed the item at once.
TEST(Mailbox, WithoutFlowControlAPostGoesOnWhileItemsWaitAndStillHandsOver) {
  Log log;
  // One mailbox has no receiver and just fills up, the other has one waiting, so storing and
  // handing over are seen apart.
  Mailbox<int, FlowControl::none> polled;
  Mailbox<int, FlowControl::none> received;
  runScheduler([&] {
    spawn([&] { log.push_back("received " + std::to_string(received.receive())); });
    spawn([&] {
      for (int i = 1; i <= 3; ++i) polled.post(i);
      log.push_back("posted three");
      received.post(4);
      log.push_back("poster resumes");
    });
    spawn([&] { log.push_back("other"); });
  });
  EXPECT_EQ(log, (Log{"posted three", "received 4", "other", "poster resumes"}));
  std::vector<int> left;
  while (const auto item = polled.poll()) left.push_back(*item);
  EXPECT_EQ(left, (std::vector<int>{1, 2, 3}));
}

TEST(Mailbox, ItemsPostedWhileTheReceiverIsBusyArriveInOrderWithoutWaiting) {
  std::vector<int> received;
  Mailbox<int> box;
  runScheduler([&] {
    // The receiver is spawned only after these posts, so its 100 calls find an item each and none
    // waits.
    for (int i = 0; i < 100; ++i) box.post(i);
    spawn([&] {
      for (int i = 0; i < 100; ++i) received.push_back(box.receive());
    });
  });
  std::vector<int> expected;
  for (int i = 0; i < 100; ++i) expected.push_back(i);
  EXPECT_EQ(received, expected);
  EXPECT_EQ(box.size(), 0u);
}

TEST(Mailbox, PollNeverWaitsAndTakesTheOldest) {
  Mailbox<int> box;
  std::vector<std::optional<int>> polled;
  runScheduler([&] {
    polled.push_back(box.poll());
    box.post(1);
    box.post(2);
    polled.push_back(box.poll());
    polled.push_back(box.poll());
    polled.push_back(box.poll());
  });
  EXPECT_EQ(polled, (std::vector<std::optional<int>>{std::nullopt, 1, 2, std::nullopt}));
}

// The peak counts items that waited in the mailbox: it stays after they are
// taken, and a hand-off to a waiting receiver does not raise it.
TEST(Mailbox, PeakSizeIsTheMostItemsThatEverWaited) {
  Mailbox<int> box;
  std::vector<std::size_t> peaks;
  runScheduler([&] {
    spawn([&] {
      box.receive();
      peaks.push_back(box.peakSize());  // the first post was a hand-off
    });
    spawn([&] {
      // 1 is handed over, so the receiver records a peak of 0; then 2, 3 and 4 are stored, which
      // makes the peak 3.
      for (int i = 1; i <= 4; ++i) box.post(i);
    });
  });
  peaks.push_back(box.peakSize());
  runScheduler([&] {
    while (box.poll()) {
    }
    peaks.push_back(box.peakSize());
  });
  EXPECT_EQ(peaks, (std::vector<std::size_t>{0, 3, 3}));
}

TEST(Mailbox, HandsItemsOverByReferenceWithoutCopying) {
  using Shared = std::shared_ptr<const std::vector<float>>;
  Mailbox<Shared> box;
  auto sent = std::make_shared<const std::vector<float>>(30, 1.0f);
  // A copied vector would have equal contents at another address; the shared_ptr itself may be
  // copied.
  const std::vector<float>* address = sent.get();
  Shared got;
  runScheduler([&] {
    spawn([&] { got = box.receive(); });
    spawn([&] { box.post(sent); });
  });
  EXPECT_EQ(got.get(), address);
}

TEST(Mailbox, AnEndedReceiverLeavesLaterPostsInPlace) {
  Mailbox<int> box;
  testing::internal::CaptureStderr();
  runScheduler([&] {
    spawn([&] {
      box.receive();
      throw Fail("receiver gives up");
    });
    spawn([&] {
      // Handed to the receiver, which then fails; 2 and 3 find nobody waiting and are stored.
      box.post(1);
      box.post(2);
      box.post(3);
    });
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unhandled exception: Fail: receiver gives up\n");
  EXPECT_EQ(box.size(), 2u);
}

// A receiver that its run left waiting never runs again: a later run's
// post hands the item to a receiver of its own or stores it, and so does a
// post between runs.
TEST(Mailbox, AReceiverLeftWaitingWhenItsRunStoppedIsNeverResumed) {
  Log log;
  Mailbox<int> box;
  const auto receiverOf = [&](const char* run) {
    return [&log, &box, run] {
      log.push_back(std::string("receiver of ") + run + " got " + std::to_string(box.receive()));
    };
  };
  runScheduler([&] { spawn(receiverOf("run 1")); });
  runScheduler([&] {
    spawn(receiverOf("run 2"));
    spawn([&] {
      // Goes to run 2's receiver although run 1's began to wait earlier; 43 then finds no receiver
      // of this run and is stored.
      box.post(42);
      box.post(43);
    });
  });
  EXPECT_EQ(log, (Log{"receiver of run 2 got 42"}));
  EXPECT_EQ(box.size(), 1u);

  runScheduler([&] {
    // Takes out 43; otherwise run 3's receiver would get it at once instead of waiting.
    box.poll();
    spawn(receiverOf("run 3"));
  });
  // No run is on: run 3's receiver is left alone and the item is stored.
  box.post(44);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(box.poll(), 44);
}

}  // namespace
}  // namespace quadrel::threads
