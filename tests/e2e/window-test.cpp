// The window as it first appears, with the pointer outside it: its
// properties and its picture.

#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quadrel::e2e {
namespace {

using namespace quadrel::harness;

TEST(Window, IsFoundByTitleWithTheSizeAndNoDecorations) {
  QuadrelSession session;

  const auto geometry = session.x().geometry(session.window());
  ASSERT_TRUE(geometry.has_value());
  EXPECT_EQ(geometry->width, windowSize);
  EXPECT_EQ(geometry->height, windowSize);
  EXPECT_EQ(geometry->borderWidth, 0);

  const auto hints = session.x().motifHints(session.window());
  ASSERT_TRUE(hints.has_value()) << "no _MOTIF_WM_HINTS on the window";
  EXPECT_TRUE(hints->asksForNoDecorations()) << "flags " << hints->flags << ", decorations " << hints->decorations;

  EXPECT_EQ(session.x().topLevelWindows().size(), 1u) << "the program shows exactly one window";
  EXPECT_TRUE(session.lines().empty()) << session.report();
}

// The launcher (data/quadrel.desktop, installed as quadrel.desktop) and the
// window find each other through WM_CLASS: its instance part is the
// launcher's name, its class part the launcher's StartupWMClass.
TEST(Window, IsNamedForItsLauncher) {
  std::ifstream launcher(QUADREL_E2E_DESKTOP_FILE);
  ASSERT_TRUE(launcher) << "cannot read " << QUADREL_E2E_DESKTOP_FILE;
  std::string startupClass;
  for (std::string line; std::getline(launcher, line);)
    if (line.starts_with("StartupWMClass=")) startupClass = line.substr(line.find('=') + 1);
  ASSERT_FALSE(startupClass.empty()) << "no StartupWMClass in the launcher";

  QuadrelSession session;
  const auto wmClass = session.x().wmClass(session.window());
  ASSERT_TRUE(wmClass.has_value()) << "no WM_CLASS on the window";
  EXPECT_EQ(wmClass->instance, "quadrel");
  EXPECT_EQ(wmClass->className, startupClass);
}

// One image of an icon: width x height pixels, row by row from the top
// left, as _NET_WM_ICON has them (0xAARRGGBB, not premultiplied).
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// The images of a _NET_WM_ICON property in its order: width, height, then
// width x height pixels, again and again. A record that runs past the end
// is a test failure.
std::vector<IconImage> iconImages(const std::vector<std::uint32_t>& property) {
  std::vector<IconImage> images;
  std::size_t at = 0;
  while (at < property.size()) {
    if (property.size() - at < 2) {
      ADD_FAILURE() << "_NET_WM_ICON ends inside an image's size, at item " << at;
      break;
    }
    IconImage image{static_cast<int>(property[at]), static_cast<int>(property[at + 1]), {}};
    const std::size_t count = static_cast<std::size_t>(property[at]) * property[at + 1];
    at += 2;
    if (property.size() - at < count) {
      ADD_FAILURE() << "_NET_WM_ICON's " << image.width << " x " << image.height << " image has only "
                    << property.size() - at << " of its " << count << " pixels";
      break;
    }
    image.argb.assign(property.begin() + static_cast<long>(at), property.begin() + static_cast<long>(at + count));
    at += count;
    images.push_back(std::move(image));
  }
  return images;
}

// A PNG file in the same terms, through libpng.
IconImage readPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    ADD_FAILURE() << "cannot read " << path << ": " << png.message;
    return {};
  }
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "cannot decode " << path << ": " << png.message;
    png_image_free(&png);
    return {};
  }
  IconImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    image.argb.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 |
                         std::uint32_t{rgba[i + 1]} << 8 | std::uint32_t{rgba[i + 2]});
  }
  return image;
}

std::string hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// The window carries the program's own icon, for the window managers, task
// bars and switchers that read the window rather than the launcher: the
// artwork at 16, 32 and 48 px, in that order, each pixel for pixel the
// build's rendering of data/quadrel.svg at that size.
TEST(Window, CarriesTheProgramsIconAtEachSizeOfTheArtwork) {
  QuadrelSession session;
  const auto property = session.x().cardinalProperty(session.window(), "_NET_WM_ICON");
  ASSERT_TRUE(property.has_value()) << "no _NET_WM_ICON on the window";
  const std::vector<IconImage> images = iconImages(*property);

  const std::vector<int> sizes = {16, 32, 48};
  std::vector<int> found;
  for (const IconImage& image : images) found.push_back(image.width);
  ASSERT_EQ(found, sizes) << "the icon's images, by width";

  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string size = std::to_string(sizes[i]);
    SCOPED_TRACE(size + " px");
    const IconImage& shown = images[i];
    EXPECT_EQ(shown.height, sizes[i]);
    const IconImage artwork = readPng(std::string(QUADREL_E2E_ICON_DIR) + "/" + size + "x" + size + ".png");
    ASSERT_EQ(artwork.width, sizes[i]);
    ASSERT_EQ(artwork.height, sizes[i]);
    // The artwork is mostly opaque (a white window with its grid), so a
    // match says something.
    std::size_t opaque = 0;
    for (std::uint32_t pixel : artwork.argb) opaque += pixel >> 24 == 0xff ? 1 : 0;
    ASSERT_GT(opaque, artwork.argb.size() / 2) << "the rendered artwork is mostly transparent";

    ASSERT_EQ(shown.argb.size(), artwork.argb.size());
    std::size_t differing = 0;
    std::string first;
    for (std::size_t p = 0; p < artwork.argb.size(); ++p) {
      if (shown.argb[p] == artwork.argb[p]) continue;
      if (differing++ == 0) {
        const std::size_t side = static_cast<std::size_t>(sizes[i]);
        first = "(" + std::to_string(p % side) + ", " + std::to_string(p / side) + "): " + hex(shown.argb[p]) +
                " against " + hex(artwork.argb[p]);
      }
    }
    EXPECT_EQ(differing, 0u) << "pixels unlike the artwork's; the first at " << first;
  }
}

// A reparenting window manager (openbox; XWayland's under weston) puts the
// window into a frame of its own. Here the test plays that part: the window
// is still found by its title, as itself rather than as its frame, its
// geometry and the pointer positions are those on the root, its screenshot
// is its own content and it still closes on WM_DELETE_WINDOW.
TEST(Window, InsideAWindowManagersFrameIsFoundDrivenAndRead) {
  QuadrelSession session;
  XDisplay& x = session.x();
  constexpr int frameX = 310;
  constexpr int frameY = 240;
  constexpr int side = 6;
  constexpr int titleBar = 24;
  const WindowId frame = x.createWindow(frameX, frameY, windowSize + 2 * side, windowSize + titleBar + side);
  x.reparentWindow(session.window(), frame, side, titleBar);

  EXPECT_EQ(x.parent(session.window()), frame);
  EXPECT_EQ(x.findWindow(windowTitle), session.window()) << "found as itself, not as its frame";
  EXPECT_EQ(x.topLevelWindows(), std::vector<WindowId>{frame}) << "only the frame is a child of the root";
  const auto geometry = x.geometry(session.window());
  ASSERT_TRUE(geometry.has_value());
  EXPECT_EQ(geometry->x, frameX + side);
  EXPECT_EQ(geometry->y, frameY + titleBar);
  EXPECT_EQ(geometry->width, windowSize);
  EXPECT_EQ(geometry->height, windowSize);

  session.pointerTo(250, 250);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();
  const Image image =
      session.waitForScreen([](const Image& i) { return markerMismatch(i, Hue::Red, 250, 250).empty(); });
  EXPECT_EQ(markerMismatch(image, Hue::Red, 250, 250), "");
  EXPECT_EQ(session.lines(), std::vector<std::string>{moved});

  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = ExpectedLines{moved}}), "");
}

// The grid, measured along one axis. Lines are 12.5 px apart, so line j
// (1..39) is centred at 12.5 j from the left (vertical lines) or the top
// (horizontal ones; the same positions counted from the bottom). Lines at
// multiples of 25 px are 1 px wide, the others 0.5 px; with multisampling
// both come out grey rather than black, so a line is judged by its ink: the
// summed darkness of the pixels around its centre, in units of one black
// pixel.
enum class Axis { Columns, Rows };

const char* name(Axis axis) { return axis == Axis::Columns ? "vertical lines" : "horizontal lines"; }

constexpr double spacing = 12.5;
constexpr int lineCount = 39;
constexpr double reach = 2.0;  // pixels from a line centre that may carry its ink

// Mean brightness of pixel column (or row) `index`, sampled only at the
// centres of the cells across it, which no line of the other direction
// touches.
double profile(const Image& image, Axis axis, int index) {
  double sum = 0;
  for (int cell = 0; cell < lineCount + 1; ++cell) {
    const int across = static_cast<int>(std::floor(spacing * cell + spacing / 2));
    sum += brightness(axis == Axis::Columns ? image.at(index, across) : image.at(across, index));
  }
  return sum / (lineCount + 1);
}

double distanceToNearestLine(double pixelCentre) {
  double nearest = 1e9;
  for (int j = 1; j <= lineCount; ++j) nearest = std::min(nearest, std::abs(pixelCentre - spacing * j));
  return nearest;
}

struct AxisMeasure {
  std::vector<double> ink;          // per line j, at index j - 1
  std::vector<int> unexpectedDark;  // columns or rows away from every line that are not white
  bool antialiased = false;         // some line pixel is grey rather than black
};

AxisMeasure measure(const Image& image, Axis axis) {
  AxisMeasure result;
  result.ink.assign(lineCount, 0.0);
  for (int index = 0; index < windowSize; ++index) {
    const double value = profile(image, axis, index);
    const double centre = index + 0.5;
    if (distanceToNearestLine(centre) > reach) {
      if (value < 250) result.unexpectedDark.push_back(index);
      continue;
    }
    const int j = static_cast<int>(std::lround(centre / spacing));
    result.ink[static_cast<std::size_t>(j - 1)] += (255 - value) / 255;
    if (value > 30 && value < 225) result.antialiased = true;
  }
  return result;
}

TEST(Window, ShowsTheGridOnWhiteWithoutMarker) {
  QuadrelSession session;
  const Image image = session.waitForSteadyScreen();
  ASSERT_EQ(image.width(), windowSize);
  ASSERT_EQ(image.height(), windowSize);

  EXPECT_EQ(image.at(6, 6), (Rgb{255, 255, 255})) << "the background is white";
  EXPECT_EQ(countColoured(image), 0u) << "no marker before any pointer event";

  for (Axis axis : {Axis::Columns, Axis::Rows}) {
    SCOPED_TRACE(name(axis));
    const AxisMeasure m = measure(image, axis);
    EXPECT_TRUE(m.unexpectedDark.empty())
        << m.unexpectedDark.size() << " dark lines of pixels away from the grid, the first at "
        << m.unexpectedDark.front() << " (the window edges carry no line)";
    double wide = 0;
    double narrow = 0;
    for (int j = 1; j <= lineCount; ++j) {
      const double ink = m.ink[static_cast<std::size_t>(j - 1)];
      // A 0.5 px line is worth half a black pixel, or a whole one when it
      // lands on a pixel centre without multisampling.
      const char* edge = axis == Axis::Columns ? "left" : "top";
      EXPECT_GE(ink, 0.35) << "line " << j << " at " << spacing * j << " px from the " << edge
                           << " is missing or too faint";
      EXPECT_LE(ink, 1.5) << "line " << j << " at " << spacing * j << " px from the " << edge << " is too heavy";
      (j % 2 == 0 ? wide : narrow) += ink;
    }
    if (m.antialiased) {
      // 19 lines of 1 px against 20 of 0.5 px.
      EXPECT_GT(wide / 19, 1.5 * (narrow / 20)) << "the lines every 25 px are twice as wide as the others";
    }
  }
  keepScreenshotOnFailure(image, "quadrel-grid");
}

}  // namespace
}  // namespace quadrel::e2e
