/*
 * Snaps a coordinate by scanning a table of line positions in ascending order; the position lookup
 * goes through the index lookup, so the two agree for every coordinate.
 */
#include "pointer/snapping.hpp"

#include "geometry/window-geometry.hpp"

#include <cstddef>

namespace quadrel::pointer {
namespace {

constexpr float lineSpacing = geometry::lineSpacing;
constexpr float tolerance = geometry::snapTolerance;

}  // namespace

GridLinePositions makeGridLinePositions() {
  GridLinePositions lines{};
  // Each entry is its own product, not a running sum, so rounding errors do not add up along the
  // table.
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<float>(i) * lineSpacing;
  return lines;
}

std::optional<std::size_t> snapToGridLine(const GridLinePositions& lines, float p) {
  // Windows of neighbouring lines overlap; the first one that holds p wins.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const float lo = lines[i] - tolerance;
    // A NaN p fails both comparisons at each line and ends as nullopt.
    if (p < lo) continue;
    const float hi = tolerance + lines[i];
    if (p <= hi) return i;
  }
  return std::nullopt;
}

std::optional<float> snapToGrid(const GridLinePositions& lines, float p) {
  const std::optional<std::size_t> line = snapToGridLine(lines, p);
  if (!line) return std::nullopt;
  return lines[*line];
}

}  // namespace quadrel::pointer
