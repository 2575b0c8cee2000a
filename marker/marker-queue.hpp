#pragma once
// The marker hand-off: markerQueue carries marker arrays from
// pointerEventThread to the frame loop.

#include "marker/marker-layout.hpp"
#include "threads/mailbox.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace quadrel::marker {

// The floats of one marker, shared and immutable once made: a square of
// markerSquareVertices vertices, or none at all, which clears the marker.
// A default-made array is the one shared empty array. Moving hands the
// reference over; a moved-from array reads as no marker (empty floats) and
// may be assigned or destroyed like any other.
class MarkerArray {
 public:
  // No marker: the empty array, the same one for every caller.
  MarkerArray() : floats_(noMarker()) {}
  explicit MarkerArray(std::vector<float> floats)
      : floats_(std::make_shared<const std::vector<float>>(std::move(floats))) {}

  const std::vector<float>& floats() const { return floats_ ? *floats_ : *noMarker(); }

 private:
  static const std::shared_ptr<const std::vector<float>>& noMarker() {
    static const auto empty = std::make_shared<const std::vector<float>>();
    return empty;
  }

  std::shared_ptr<const std::vector<float>> floats_;
};

// With the mailboxes' flow control: a post that finds an array still
// waiting appends it and yields, so that the frame loop, when it is ready,
// takes its turn (and with it the waiting arrays) before the poster goes
// on; with no other thread ready the poster continues at once. A post to
// an empty queue never yields. The frame loop polls once a pass and takes
// every waiting array, one per pass, before it draws again.
using MarkerQueue = threads::Mailbox<MarkerArray>;

}  // namespace quadrel::marker
