#pragma once
// Image: screenshots as plain RGB pixel arrays, and the few measurements
// the end-to-end tests make on them (marker pixels, their bounding box).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quadrel::harness {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// Half-open pixel rectangle [left, right) × [top, bottom).
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  double centreX() const { return (left + right) / 2.0; }
  double centreY() const { return (top + bottom) / 2.0; }
  bool operator==(const Box&) const = default;
};

std::string describe(const Box& box);

class Image {
 public:
  Image() = default;
  Image(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const { return pixels_[index(x, y)]; }
  void set(int x, int y, Rgb colour) { pixels_[index(x, y)] = colour; }
  bool operator==(const Image&) const = default;

  // Binary PPM (P6); handy to look at a failing test's screen.
  void savePpm(const std::string& path) const;

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }
  int width_ = 0;
  int height_ = 0;
  std::vector<Rgb> pixels_;
};

// Mean of the three components, 0 (black) to 255 (white).
double brightness(Rgb pixel);

enum class Hue { Red, Blue };

// A pixel of the marker: clearly more of the hue's component than of the
// other two, which grey and white pixels (the grid, the background) never
// are. Edge pixels that the square covers at least about half count.
bool isMarkerPixel(Rgb pixel, Hue hue);
// Red or blue, as either marker colour.
bool isColoured(Rgb pixel);

// The bounding box of the marker pixels of that hue, if there are any.
std::optional<Box> findMarker(const Image& image, Hue hue);
std::size_t countColoured(const Image& image);

}  // namespace quadrel::harness
