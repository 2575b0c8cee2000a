#include "pointer/snapping.hpp"

#include <cstddef>

namespace quadrel::pointer {
namespace {

constexpr float lineSpacing = 12.5f;
constexpr float tolerance = 7.0f;

}  // namespace

GridLinePositions makeGridLinePositions() {
  GridLinePositions lines{};
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<float>(i) * lineSpacing;
  return lines;
}

std::optional<float> snapToGrid(const GridLinePositions& lines, float p) {
  // Windows of neighbouring lines overlap; the first one that holds p wins.
  for (const float line : lines) {
    const float lo = line - tolerance;
    if (p < lo) continue;
    const float hi = tolerance + line;
    if (p <= hi) return line;
  }
  return std::nullopt;
}

}  // namespace quadrel::pointer
