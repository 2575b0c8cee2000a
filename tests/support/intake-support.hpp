#pragma once
// Shared by the pointer intake tests and the program's start-up test: an
// output stream whose text can be read back, a run of lightweight threads,
// what a marker queue holds, a pointer event as text, and the marker arrays
// that events should give.

#include "marker/marker-queue.hpp"
#include "pointer/marker-geometry.hpp"
#include "pointer/pointer-event.hpp"
#include "threads/scheduler.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quadrel::pointer {

// A stream on a temporary file, whose text can be read back at any time:
// the event thread writes to the stream's descriptor, not through its buffer.
class CapturedOutput {
 public:
  CapturedOutput() : stream_(std::tmpfile()) {}
  ~CapturedOutput() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::FILE* stream() const { return stream_; }
  std::string text() const {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(::fileno(stream_), chunk, sizeof chunk, at);
      if (got <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  std::FILE* stream_;
};

// Runs `body` as the first lightweight thread; returns when no thread can run.
inline void runThreads(threads::Body body) { threads::runScheduler(std::move(body), threads::smallStack); }

// What the scheduler left in the marker queue, oldest first.
inline std::vector<marker::MarkerArray> drain(marker::MarkerQueue& queue) {
  std::vector<marker::MarkerArray> arrays;
  while (auto array = queue.poll()) arrays.push_back(std::move(*array));
  return arrays;
}

inline std::string describe(const PointerEvent& event) {
  if (std::holds_alternative<Released>(event)) return "Released";
  if (std::holds_alternative<Clicked>(event)) return "Clicked";
  const Moved& moved = std::get<Moved>(event);
  return "Moved(" + std::to_string(moved.x) + ", " + std::to_string(moved.y) + ")";
}

// A marker square expected at the grid intersection (cx, cy), or none.
struct Square {
  float cx;
  float cy;
  Colour colour;
};
using ExpectedMarker = std::optional<Square>;

inline std::vector<float> floatsOf(const ExpectedMarker& marker) {
  if (!marker) return {};
  const MarkerVertices vertices = buildMarkerVertices(marker->cx, marker->cy, marker->colour);
  return {vertices.begin(), vertices.end()};
}

}  // namespace quadrel::pointer
