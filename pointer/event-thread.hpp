#pragma once
// pointerEventThread: takes pointer events one at a time, writes one line per
// event, snaps the last pointer position to the grid and posts the marker
// array (or the empty array) to markerQueue.

#include "marker/marker-queue.hpp"
#include "pointer/marker-geometry.hpp"
#include "pointer/pointer-event.hpp"
#include "pointer/snapping.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace quadrel::pointer {

// One pass of the event loop after the receive. Keeps the last pointer
// position, which starts at (0, 0) and changes only with Moved.
class EventIntake {
 public:
  EventIntake(marker::MarkerQueue& markerQueue, const GridLinePositions& gridLines, std::FILE* out);

  // Writes the event's line whole to the descriptor of `out`, bypassing the
  // stream's buffer (waiting while a non-blocking descriptor is full), then
  // posts exactly one array to the marker queue: the 30-float square at the
  // snapped position (blue for Clicked, red otherwise), or the empty array
  // when either coordinate snaps to no line.
  //
  // After an output error no line is written any more, and every event
  // still gets its array. The error is reported through threads::failAtExit
  // (one line now, exit status 1 at the end) unless the caller gave up the
  // output on purpose: EPIPE (the reader has gone, as with `| head`), or a
  // standard stream that was already closed when the program started.
  void handle(const PointerEvent& event);

  // Red for motion and release, blue for a press.
  static constexpr std::size_t squareColours = 2;

 private:
  struct Position {
    std::int32_t x;
    std::int32_t y;
  };

  void writeLine(const char* line);
  void outputFailed(int fd, int error);
  marker::MarkerArray markerAtLastPosition(std::size_t colour);

  marker::MarkerQueue& markerQueue_;
  const GridLinePositions& gridLines_;
  std::FILE* out_;
  Position lastPosition_{0, 0};
  bool writing_ = true;  // until the first output error
  // The squares made so far, by row, column and colour: the arrays are
  // immutable, so every event with the square at one place in one colour
  // posts the same one. Waiting arrays then cost the queue a reference
  // each, and an event no allocation once its square has been made.
  std::vector<std::optional<marker::MarkerArray>> squares_;
};

// The body of pointerEventThread: receive, handle, repeat. Never returns;
// a failure in a pass other than an output error ends the thread, which the
// scheduler reports as a failure of the run (one line, status 1 at the end).
[[noreturn]] void pointerEventThread(PointerEventMailbox& mailbox, marker::MarkerQueue& markerQueue,
                                     const GridLinePositions& gridLines, std::FILE* out);

}  // namespace quadrel::pointer
