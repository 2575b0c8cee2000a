// Image: pixels, the marker colours and their bounding box.
#include "harness/image.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quadrel::harness {
namespace {

// How far the hue's component must stand above the other two. A pixel half
// covered by a pure red square over white is (255, 128, 128): 127 above.
constexpr int markerMargin = 96;
// Any pixel this far from grey counts as coloured.
constexpr int colouredMargin = 48;

}  // namespace

std::string describe(const Box& box) {
  return "[" + std::to_string(box.left) + ", " + std::to_string(box.right) + ") x [" + std::to_string(box.top) + ", " +
         std::to_string(box.bottom) + ")";
}

Image::Image(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {}

void Image::savePpm(const std::string& path) const {
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << width_ << ' ' << height_ << "\n255\n";
  for (const Rgb& p : pixels_) file.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
  if (!file) throw std::runtime_error("cannot write " + path);
}

double brightness(Rgb pixel) { return (pixel.r + pixel.g + pixel.b) / 3.0; }

bool isMarkerPixel(Rgb pixel, Hue hue) {
  const int main = hue == Hue::Red ? pixel.r : pixel.b;
  const int other = std::max<int>(pixel.g, hue == Hue::Red ? pixel.b : pixel.r);
  return main - other >= markerMargin;
}

bool isColoured(Rgb pixel) {
  const int high = std::max({pixel.r, pixel.g, pixel.b});
  const int low = std::min({pixel.r, pixel.g, pixel.b});
  return high - low >= colouredMargin;
}

std::optional<Box> findMarker(const Image& image, Hue hue) {
  std::optional<Box> box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!isMarkerPixel(image.at(x, y), hue)) continue;
      if (!box) {
        box = Box{x, y, x + 1, y + 1};
        continue;
      }
      box->left = std::min(box->left, x);
      box->top = std::min(box->top, y);
      box->right = std::max(box->right, x + 1);
      box->bottom = std::max(box->bottom, y + 1);
    }
  }
  return box;
}

std::size_t countColoured(const Image& image) {
  std::size_t count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += isColoured(image.at(x, y)) ? 1 : 0;
  return count;
}

}  // namespace quadrel::harness
