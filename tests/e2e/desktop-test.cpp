// The window among other clients of a desktop: a real window manager that
// is asked to resize it, and the multisampled picture it is drawn into.

#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"
#include "tests/e2e/window-manager.hpp"

#include <gtest/gtest.h>

// After the test framework, whose names Xlib's macros (None, Bool) spoil.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quadrel::e2e {
namespace {

using namespace quadrel::harness;

std::string describe(const Geometry& g) {
  std::ostringstream text;
  text << g.width << "x" << g.height << " at (" << g.x << ", " << g.y << ")";
  return text.str();
}

// A client asks for 700 x 700 (as `xdotool windowsize` does, and as tiling
// managers do on their own). Under a manager the request goes to it, and it
// keeps to the size limits that the window states; the window stays at
// 500 x 500 and the marker stays under the pointer.
TEST(Desktop, AWindowManagerAskedToResizeTheWindowLeavesItsSize) {
  QuadrelSession session;
  WindowManager manager(session.server().display());
  ASSERT_TRUE(manager.waitUntilManaged(session.x(), session.window(), startTimeout))
      << "openbox never framed the window\n"
      << manager.report() << session.report();
  const auto framed = session.x().geometry(session.window());
  ASSERT_TRUE(framed.has_value());
  ASSERT_EQ(framed->width, windowSize) << describe(*framed);

  // Moved too, so that the move shows when the manager has dealt with the
  // request; it handles its size and position together.
  const int wantedX = framed->x + 40;
  const int wantedY = framed->y + 30;
  XMoveResizeWindow(session.x().raw(), session.window(), wantedX, wantedY, 700, 700);
  session.x().sync();
  std::optional<Geometry> after;
  const auto deadline = Clock::now() + eventTimeout;
  while (Clock::now() < deadline) {
    after = session.x().geometry(session.window());
    if (after && (after->x != framed->x || after->y != framed->y)) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(after && (after->x != framed->x || after->y != framed->y))
      << "openbox never acted on the request; the window is " << (after ? describe(*after) : "gone") << "\n"
      << manager.report();
  EXPECT_EQ(after->width, windowSize) << describe(*after);
  EXPECT_EQ(after->height, windowSize) << describe(*after);

  session.x().movePointer(after->x + 250, after->y + 250);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();
  const Image image =
      session.waitForScreen([](const Image& i) { return markerMismatch(i, Hue::Red, 250, 250).empty(); });
  EXPECT_EQ(markerMismatch(image, Hue::Red, 250, 250), "")
      << "pointer at (250, 250) of a " << describe(*after) << " window";
}

// Multisampling is the driver's to give: the program asks for 4 samples and
// takes the configuration that the window library picks from what the
// display offers, with no framebuffer of its own. A real graphics driver
// offers 4-sample configurations, and so does Mesa's software renderer under
// Xvfb up to Mesa 23 (Debian 12). From Mesa 24.1 on (Debian 13: Mesa 25) the
// X server's GLX gets its configurations from Mesa's stand-in driver for X
// servers (swrast_dri.so, a link to libdril_dri.so); without a device, as
// in Xvfb, that lists a fixed set of single-sample configurations (with a
// device it asks the hardware driver which sample counts it has). The
// program's client side keeps only configurations that the server lists,
// so no variable on the program's side (LIBGL_ALWAYS_SOFTWARE,
// GALLIUM_DRIVER, ...) brings them back.
//
// With 4 samples per pixel (Mesa's 4x pattern) every grid line covers two
// of the four samples of each pixel it touches, so all its pixels come out
// at half brightness, 127 or 128: line j (1..39) lies on pixel floor(12.5 j)
// when j is odd (0.5 px wide, centred on that pixel) and on pixels
// 12.5 j - 1 and 12.5 j when j is even (1 px wide, on the edge between
// them). Without multisampling each line is one pixel of pure black
// instead: of those pixels, the one whose centre it covers. Checked at the
// centre of every cell along each line, where no crossing line lies.
// Either way the line is black: a grey one would show lighter (a line of
// grey 0.2 comes out at 153 with 4 samples, 51 without).
namespace multisampling {

constexpr double spacing = 12.5;  // between grid lines, in pixels
constexpr int samples = 4;
constexpr double halfCovered = 255.0 / 2;
constexpr double halfCoveredTolerance = 8;  // a rounding step, and a little more
constexpr double blackAtMost = 8;

// How many of the display's configurations for an RGBA window have exactly
// `count` samples.
int configurationsWithSamples(Display* display, int count) {
  const int wanted[] = {GLX_X_RENDERABLE,
                        True,
                        GLX_DRAWABLE_TYPE,
                        GLX_WINDOW_BIT,
                        GLX_RENDER_TYPE,
                        GLX_RGBA_BIT,
                        GLX_SAMPLE_BUFFERS,
                        1,
                        GLX_SAMPLES,
                        count,
                        None};
  int found = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &found);
  int exact = 0;
  for (int i = 0; i < found; ++i) {
    int value = 0;
    if (glXGetFBConfigAttrib(display, configs[i], GLX_SAMPLES, &value) == Success && value == count) ++exact;
  }
  if (configs != nullptr) XFree(configs);
  return exact;
}

// The samples of the configuration of the window's visual; -1 if the
// display does not say.
int samplesOfTheWindow(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return -1;
  XVisualInfo wanted{};
  wanted.visualid = XVisualIDFromVisual(attributes.visual);
  int found = 0;
  XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &found);
  if (info == nullptr) return -1;
  int value = -1;
  if (glXGetConfig(display, info, GLX_SAMPLES, &value) != 0) value = -1;
  XFree(info);
  return value;
}

// Line j's pixels across it (one coordinate), and the pixels along it
// where it is checked (the other coordinate: the centre of every cell).
std::vector<int> pixelsAcross(int j) {
  const int centre = static_cast<int>(std::floor(spacing * j));
  if (j % 2 == 0) return {centre - 1, centre};
  return {centre};
}
std::vector<int> pixelsAlong() {
  std::vector<int> along;
  for (int cell = 0; cell < 40; ++cell) along.push_back(static_cast<int>(std::floor(spacing * cell + spacing / 2)));
  return along;
}

Rgb pixelOf(const Image& image, bool vertical, int across, int along) {
  return vertical ? image.at(across, along) : image.at(along, across);
}

std::string place(bool vertical, int j, int across, int along, double value) {
  std::ostringstream text;
  text << (vertical ? "vertical" : "horizontal") << " line " << j << ": pixel (" << (vertical ? across : along) << ", "
       << (vertical ? along : across) << ") has brightness " << value;
  return text.str();
}

// Every pixel of every line is half covered; a description of the first
// that is not, and how many are not.
std::pair<int, std::string> linesNotHalfCovered(const Image& image) {
  int wrong = 0;
  std::string first;
  for (int j = 1; j <= 39; ++j)
    for (const int across : pixelsAcross(j))
      for (const int along : pixelsAlong())
        for (const bool vertical : {true, false}) {
          const double value = brightness(pixelOf(image, vertical, across, along));
          if (std::abs(value - halfCovered) <= halfCoveredTolerance) continue;
          if (wrong++ == 0) first = place(vertical, j, across, along, value);
        }
  return {wrong, first};
}

// Every line shows in solid black in every cell: the darker of its pixels
// across it is black.
std::pair<int, std::string> linesNotSolidBlack(const Image& image) {
  int wrong = 0;
  std::string first;
  for (int j = 1; j <= 39; ++j)
    for (const int along : pixelsAlong())
      for (const bool vertical : {true, false}) {
        double darkest = 255;
        int darkestAcross = 0;
        for (const int across : pixelsAcross(j)) {
          const double value = brightness(pixelOf(image, vertical, across, along));
          if (value < darkest) {
            darkest = value;
            darkestAcross = across;
          }
        }
        if (darkest <= blackAtMost) continue;
        if (wrong++ == 0) first = place(vertical, j, darkestAcross, along, darkest);
      }
  return {wrong, first};
}

}  // namespace multisampling

TEST(Desktop, TheWindowIsMultisampled) {
  using namespace multisampling;
  QuadrelSession session;
  const Image image = session.waitForSteadyScreen();
  ASSERT_EQ(image.width(), windowSize);
  ASSERT_EQ(image.height(), windowSize);
  Display* display = session.x().raw();

  if (configurationsWithSamples(display, samples) > 0) {
    EXPECT_EQ(samplesOfTheWindow(display, session.window()), samples)
        << "the display offers configurations with " << samples << " samples, the window did not get one";
    const auto [wrong, first] = linesNotHalfCovered(image);
    EXPECT_EQ(wrong, 0) << wrong << " grid-line pixels are not the half-covered grey of " << samples
                        << " samples, the first: " << first;
  } else {
    const std::string why = "the display offers no GLX configuration with " + std::to_string(samples) +
                            " samples (Mesa 24.1 or later under Xvfb): the samples were not checked, only that "
                            "every grid line shows in solid black";
    RecordProperty("samples", why);
    std::cout << "note: " << why << "\n";
    EXPECT_EQ(samplesOfTheWindow(display, session.window()), 0);
    const auto [wrong, first] = linesNotSolidBlack(image);
    EXPECT_EQ(wrong, 0) << wrong << " places along the 39 + 39 grid lines are not solid black, the first: " << first;
  }
  keepScreenshotOnFailure(image, "quadrel-multisample");
}

}  // namespace
}  // namespace quadrel::e2e
