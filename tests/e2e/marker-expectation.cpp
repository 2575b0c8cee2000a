// markerMismatch, noMarkerMismatch: where the marker should be seen, against a screenshot.
#include "tests/e2e/marker-expectation.hpp"

#include "harness/window-settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace quadrel::harness {
namespace {

constexpr double halfSide = 5.0;
constexpr double windowSide = windowSize;
// Multisampling and the rasteriser's rules decide whether a pixel that the
// square's edge cuts in half counts, so each side may be one pixel off.
constexpr int tolerance = 1;

const char* name(Hue hue) { return hue == Hue::Red ? "red" : "blue"; }
Hue other(Hue hue) { return hue == Hue::Red ? Hue::Blue : Hue::Red; }

std::string point(double x, double y) {
  std::ostringstream text;
  text << '(' << x << ", " << y << ')';
  return text.str();
}

}  // namespace

// Each side is clamped before rounding, and lround takes halves away from zero: cx = 12.5 gives
// 7.5 and 17.5, so columns 8 to 18, while cx = 0 gives 0 to 5. Centres are expected on or inside
// the window's edges; one further out than halfSide would give an inverted box.
Box expectedMarkerBox(double cx, double cy) {
  auto low = [](double c) { return static_cast<int>(std::lround(std::max(0.0, c - halfSide))); };
  auto high = [](double c) { return static_cast<int>(std::lround(std::min(windowSide, c + halfSide))); };
  return Box{low(cx), low(cy), high(cx), high(cy)};
}

// The checks run from coarse to fine and stop at the first miss: no marker, wrong extent, then
// pixels of the other hue. A message therefore tells one difference even if there are more.
std::string markerMismatch(const Image& image, Hue hue, double cx, double cy) {
  const Box want = expectedMarkerBox(cx, cy);
  const std::string wanted =
      std::string(name(hue)) + " square at " + point(cx, cy) + ", expected over " + describe(want);
  const auto found = findMarker(image, hue);
  if (!found) return "no " + wanted;
  // Each side is judged alone: for 8 to 18, a found 7 to 19 still passes.
  auto near = [](int a, int b) { return std::abs(a - b) <= tolerance; };
  const bool close = near(found->left, want.left) && near(found->right, want.right) && near(found->top, want.top) &&
                     near(found->bottom, want.bottom);
  if (!close) return "the " + wanted + ", covers " + describe(*found);
  if (const auto stray = findMarker(image, other(hue)))
    return std::string(name(other(hue))) + " pixels over " + describe(*stray) + " besides the " + wanted;
  return {};
}

// Red is looked for first, so if both hues are present only the red box is told.
std::string noMarkerMismatch(const Image& image) {
  for (Hue hue : {Hue::Red, Hue::Blue})
    if (const auto found = findMarker(image, hue))
      return "a " + std::string(name(hue)) + " marker over " + describe(*found) + " where none should be";
  return {};
}

}  // namespace quadrel::harness
