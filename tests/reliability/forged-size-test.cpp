// Another client sends the window a ConfigureNotify of its own making
// (XSendEvent) that names a size the window does not have. The window
// library takes it for the window's new size and framebuffer size; on X11
// the framebuffer is the window's 500 x 500 for the whole run, and the
// drawing keeps the context's own viewport, so the picture stays whole: the
// same grid, the square where the pointer is.

#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <string>

// After the test framework, whose names Xlib's macros (None, Bool) spoil.
#include <X11/Xlib.h>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// Pixels of the grid's ink: neither white nor the square's colour.
std::size_t darkPixels(const Image& image) {
  std::size_t dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (brightness(image.at(x, y)) < 250 && !isColoured(image.at(x, y))) ++dark;
  return dark;
}

void sendConfigureNotify(QuadrelSession& session, int width, int height) {
  const XDisplay::Point origin = session.windowOrigin();
  XEvent event{};
  event.xconfigure.type = ConfigureNotify;
  event.xconfigure.event = session.window();
  event.xconfigure.window = session.window();
  event.xconfigure.x = origin.x;
  event.xconfigure.y = origin.y;
  event.xconfigure.width = width;
  event.xconfigure.height = height;
  event.xconfigure.border_width = 0;
  event.xconfigure.above = 0;
  event.xconfigure.override_redirect = False;
  XSendEvent(session.x().raw(), session.window(), False, StructureNotifyMask, &event);
  session.x().sync();
}

struct Spot {
  int x;
  int y;
};

// Each forged size is followed by a motion to the other spot: its line
// says that the program has polled the forged event, which came first; the
// picture after it must be the one that the spot showed before any.
TEST(ForgedWindowSize, AConfigureNotifyFromAnotherClientLeavesThePictureWhole) {
  QuadrelSession session;
  ExpectedLines expected;
  const Spot spots[] = {{125, 375}, {375, 125}};
  Image reference[2];
  for (int i = 0; i < 2; ++i) {
    session.pointerTo(spots[i].x, spots[i].y);
    expected.add(moved);
    ASSERT_TRUE(session.waitForLines(expected.count())) << session.report();
    reference[i] = session.waitForScreen(
        [&](const Image& image) { return markerMismatch(image, Hue::Red, spots[i].x, spots[i].y).empty(); });
    ASSERT_EQ(markerMismatch(reference[i], Hue::Red, spots[i].x, spots[i].y), "");
    reference[i] = session.waitForSteadyScreen();
  }
  const std::size_t wholeGrid = darkPixels(reference[1]);
  std::cout << "dark pixels before any forged size: " << wholeGrid << "\n";

  struct Size {
    int width;
    int height;
  };
  int at = 1;
  for (const Size size : {Size{1, 1}, Size{0, 0}, Size{100, 100}, Size{65535, 65535}}) {
    const std::string name = std::to_string(size.width) + " x " + std::to_string(size.height);
    SCOPED_TRACE(name);
    sendConfigureNotify(session, size.width, size.height);
    at = 1 - at;
    session.pointerTo(spots[at].x, spots[at].y);
    expected.add(moved);
    ASSERT_TRUE(session.waitForLines(expected.count())) << session.report();
    const Image image = session.waitForScreen([&](const Image& i) { return i == reference[at]; });
    std::cout << "dark pixels after a forged " << name << ": " << darkPixels(image) << "\n";
    EXPECT_EQ(darkPixels(image), darkPixels(reference[at]));
    EXPECT_EQ(markerMismatch(image, Hue::Red, spots[at].x, spots[at].y), "");
    EXPECT_TRUE(image == reference[at]) << "the picture differs from the one before any forged size";
    keepScreenshotOnFailure(image, "forged-size");
  }

  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = expected}), "");
}

}  // namespace
}  // namespace quadrel::reliability
