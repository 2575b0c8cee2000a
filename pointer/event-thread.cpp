#include "pointer/event-thread.hpp"

#include "pointer/line-output.hpp"
#include "pointer/marker-geometry.hpp"
#include "threads/failure.hpp"
#include "threads/process.hpp"
#include "threads/scheduler.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace quadrel::pointer {
namespace {

// The square's colours by index, the index that EventIntake's table of
// squares is kept by: red for motion and release, blue for a press.
constexpr std::array<Colour, 2> coloursByIndex{red, blue};

std::size_t colourIndexFor(const PointerEvent& event) { return std::holds_alternative<Clicked>(event) ? 1 : 0; }

const char* lineFor(const PointerEvent& event) {
  if (std::holds_alternative<Released>(event)) return "mouse released\n";
  if (std::holds_alternative<Clicked>(event)) return "mouse clicked\n";
  return "mouse moved\n";
}

// One pass of the event loop after the receive, as pointerEventThread
// describes it.
class EventIntake {
 public:
  EventIntake(marker::MarkerQueue& markerQueue, const GridLinePositions& gridLines, std::FILE* out);

  void handle(const PointerEvent& event);

 private:
  struct Position {
    std::int32_t x;
    std::int32_t y;
  };

  void writeLine(const char* line);
  void outputFailed(int fd, int error);
  marker::MarkerArray markerAtLastPosition(std::size_t colourIndex);

  marker::MarkerQueue& markerQueue_;
  const GridLinePositions& gridLines_;
  std::FILE* out_;
  Position lastPosition_{0, 0};
  bool writing_ = true;  // until the first output error
  // The squares made so far, by row, column and colour; the empty array
  // where a square has not been made yet (an on-grid square is never
  // empty). The arrays are immutable, so every event with the square at
  // one place in one colour posts the same one. Waiting arrays then cost
  // the queue a reference each, and an event no allocation once its square
  // has been made.
  std::vector<marker::MarkerArray> squares_;
};

EventIntake::EventIntake(marker::MarkerQueue& markerQueue, const GridLinePositions& gridLines, std::FILE* out)
    : markerQueue_(markerQueue),
      gridLines_(gridLines),
      out_(out),
      squares_(gridLines.size() * gridLines.size() * coloursByIndex.size()) {}

void EventIntake::handle(const PointerEvent& event) {
  if (const auto* moved = std::get_if<Moved>(&event)) lastPosition_ = {moved->x, moved->y};
  writeLine(lineFor(event));
  // Taken by scene/frame-loop.cpp: framePass.
  markerQueue_.post(markerAtLastPosition(colourIndexFor(event)));
}

// Straight to the stream's descriptor, which also leaves nothing for a
// flush to do: nothing else writes through the stream, so its buffer stays
// empty and the lines keep their order.
void EventIntake::writeLine(const char* line) {
  if (!writing_) return;
  const int fd = ::fileno(out_);
  if (!writeWholeLine(fd, line)) outputFailed(fd, errno);
}

// The lines stop for the rest of the run; a line torn by the error stays as
// it is.
void EventIntake::outputFailed(int fd, int error) {
  writing_ = false;
  if (error == EPIPE || threads::closedAtStart(fd)) return;
  const threads::Fail failure(std::string("cannot write to standard output: ") + std::strerror(error));
  threads::reportAndFailAtExit(threads::describeFailure(std::make_exception_ptr(failure)));
}

// Off the grid: the default array, the one shared empty array. On it: the
// one array of that intersection and colour, made the first time the square
// is there.
marker::MarkerArray EventIntake::markerAtLastPosition(std::size_t colourIndex) {
  const auto column = snapToGridLine(gridLines_, static_cast<float>(lastPosition_.x));
  if (!column) return {};
  const auto row = snapToGridLine(gridLines_, static_cast<float>(lastPosition_.y));
  if (!row) return {};
  marker::MarkerArray& square = squares_[(*row * gridLines_.size() + *column) * coloursByIndex.size() + colourIndex];
  if (square.floats().empty()) {
    const MarkerVertices vertices =
        buildMarkerVertices(gridLines_[*column], gridLines_[*row], coloursByIndex[colourIndex]);
    square = marker::MarkerArray(std::vector<float>(vertices.begin(), vertices.end()));
  }
  return square;
}

}  // namespace

void pointerEventThread(PointerEventMailbox& mailbox, marker::MarkerQueue& markerQueue,
                        const GridLinePositions& gridLines, std::FILE* out) {
  EventIntake intake(markerQueue, gridLines, out);
  for (;;) {
    // Posted by pointer/handlers.cpp: moveHandler and clickHandler.
    intake.handle(mailbox.receive());
    threads::preemptionPoint();
  }
}

}  // namespace quadrel::pointer
