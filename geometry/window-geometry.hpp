#pragma once
// The window's geometry, one home for every number of it: the scene draws
// the grid by it, the pointer path snaps to it and places the marker
// square by it, and the tests' harness measures the window by it. Header
// only, and it includes nothing of the project, so every folder above it
// may use it. The numbers derived from these where they are used
// (positions in device units, vertex counts, line tables) are tied to them
// there with static_asserts.

namespace quadrel::geometry {

// The window's content is a square of this many pixels a side; it keeps
// its size.
inline constexpr int windowSide = 500;

// The grid cuts each side into this many cells: 39 lines inside the
// window, and with the two edges 41 line positions a side.
inline constexpr int cellsPerSide = 40;

// Pixels from one grid line to the next.
inline constexpr float lineSpacing = static_cast<float>(windowSide) / cellsPerSide;
static_assert(lineSpacing * cellsPerSide == windowSide, "the grid lines fall on exact float positions");

// The pointer snaps to a line that is this many pixels away or less, on
// either side of it. The windows of neighbouring lines meet, so every
// coordinate from -tolerance to windowSide + tolerance snaps.
inline constexpr int snapTolerance = 7;
static_assert(2 * snapTolerance >= lineSpacing, "the snapping windows of neighbouring lines leave no gap");

// The marker square's side in pixels, centred on its intersection.
inline constexpr int markerSide = 10;

}  // namespace quadrel::geometry
