#pragma once
// Snapping a pointer coordinate to the nearest grid line.

#include <array>
#include <optional>

namespace quadrel::pointer {

// The 41 grid-line positions in pixels: entry i is 12.5 * i.
using GridLinePositions = std::array<float, 41>;
GridLinePositions makeGridLinePositions();

// The position of the lowest-numbered line whose closed window [T - 7, T + 7]
// holds p, or none.
std::optional<float> snapToGrid(const GridLinePositions& lines, float p);

}  // namespace quadrel::pointer
