#pragma once
// markerMismatch, noMarkerMismatch: what the screen should show of the
// marker, a 10 × 10 px square centred on a grid intersection, cut off by the
// window's edges. Checks return an empty string when the screenshot agrees
// and a description of the difference otherwise, so they serve both as wait
// conditions and in assertions.

#include "harness/image.hpp"

#include <string>

namespace quadrel::harness {

// The square's visible extent, rounded to whole pixels, for the
// intersection at pixel position (cx, cy).
Box expectedMarkerBox(double cx, double cy);

// The marker of `hue` is there, its pixel box within one pixel of the
// expected one on every side, and no pixel of the other hue is anywhere.
std::string markerMismatch(const Image& image, Hue hue, double cx, double cy);
// No red or blue pixel at all.
std::string noMarkerMismatch(const Image& image);

}  // namespace quadrel::harness
