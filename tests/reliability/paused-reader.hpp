#pragma once
// The program with its standard output on a pipe whose reader does not read
// until told to: the pipe fills up and the program has to hold its lines
// back until the reader comes back.

#include "harness/full-pipe.hpp"
#include "tests/e2e/quadrel-session.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::reliability {

// The reading end of a pipe: nothing is read until drain() starts a thread
// that reads to the end.
class PausedReader {
 public:
  explicit PausedReader(int fd) : fd_(fd) {}
  ~PausedReader();
  PausedReader(const PausedReader&) = delete;
  PausedReader& operator=(const PausedReader&) = delete;

  // The pipe's size, and the bytes waiting in it.
  int capacity() const;
  int pending() const;
  // Waits until the pipe holds as much as it takes of the program's lines;
  // false on timeout.
  bool waitUntilFull(harness::milliseconds timeout) const;

  void drain();
  // Waits until `count` lines have been read; false at the end of the
  // output with fewer, or once `stall` passes without a new byte.
  bool waitForLines(std::size_t count, harness::milliseconds stall);
  // The same with a deadline instead: false at the end of the output with
  // fewer, or at `deadline`.
  bool waitForLinesUntil(std::size_t count, harness::Clock::time_point deadline);
  // Lines read so far.
  std::size_t lineCount();
  // Everything, once the program has closed its end.
  std::string finish();
  std::string text();

 private:
  int fd_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::size_t lines_ = 0;  // line feeds in text_
  bool ended_ = false;
};

// The program gets a filled pipe blocking, as a pipe is by default.
using harness::fillPipe;

// A session whose program writes its standard output to a new pipe, in
// non-blocking mode or not; the reader holds the pipe's reading end.
// `wrapper` goes in front of the program, as in SessionOptions.
struct PausedOutputSession {
  explicit PausedOutputSession(bool nonBlocking, std::vector<std::string> wrapper = {});
  PausedReader& reader() { return *reader_; }
  harness::QuadrelSession& session() { return *session_; }

  // Queues `motions` pointer motions, alternating between two points in
  // different cells so that each is a real motion, sends them at once and
  // waits until the pipe is full; false on timeout.
  bool floodUntilFull(int motions, harness::milliseconds timeout);

 private:
  std::optional<PausedReader> reader_;
  std::optional<harness::QuadrelSession> session_;  // ends before the reader
};

// How long a backlog of `waiting` events, left in the pointer thread's
// mailbox while the reader stopped, may take to come out once it reads
// again with the pointer at rest. The frame loop never gives the processor
// up by itself: the pointer thread has it at the frame loop's next safe
// point after each time-slice expiry, and handles at least one event
// there before its post to the marker queue yields. So one time slice per
// event; twice that, and two seconds, for a loaded machine.
harness::milliseconds backlogBound(std::size_t waiting);

// The events still waiting in the program, not yet in the pipe: `expected`
// lines in all, the pipe holding `pendingBytes` of motion lines.
std::size_t waitingBeyondThePipe(std::size_t expected, int pendingBytes);

}  // namespace quadrel::reliability
