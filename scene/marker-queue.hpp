#pragma once
// The hand-off of marker geometry from the pointer path to the frame loop.

#include "threads/mailbox.hpp"

#include <memory>
#include <vector>

namespace quadrel::scene {

// A marker array: 30 floats (six {x, y, r, g, b} vertices) or none at all,
// which clears the marker. Shared and immutable once posted.
using MarkerArray = std::shared_ptr<const std::vector<float>>;
using MarkerQueue = threads::Mailbox<MarkerArray>;

}  // namespace quadrel::scene
