#pragma once
// Snapping a pointer coordinate to a grid line.

#include "geometry/window-geometry.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace quadrel::pointer {

// The cellsPerSide + 1 grid-line positions in pixels, both edges of the
// window included: entry i is lineSpacing * i, 0 to windowSide
// (geometry/window-geometry.hpp). One table serves both axes.
using GridLinePositions = std::array<float, geometry::cellsPerSide + 1>;
GridLinePositions makeGridLinePositions();

// The position of the lowest-numbered line whose closed window
// [T - snapTolerance, T + snapTolerance] holds p, or none. Neighbouring
// windows overlap (by 2 * snapTolerance - lineSpacing pixels), so a
// coordinate in an overlap goes to the lower line, even when the upper one
// is nearer. Every coordinate from -snapTolerance to windowSide +
// snapTolerance snaps; nothing outside does.
std::optional<float> snapToGrid(const GridLinePositions& lines, float p);

// The same line by its number, 0 to cellsPerSide.
std::optional<std::size_t> snapToGridLine(const GridLinePositions& lines, float p);

}  // namespace quadrel::pointer
