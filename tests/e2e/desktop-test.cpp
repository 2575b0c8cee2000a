// The window among other clients of a desktop: a real window manager that
// is asked to resize it, and the multisampled picture it is drawn into.

#include "marker-expectation.hpp"
#include "quadrel-session.hpp"
#include "window-manager.hpp"

#include <gtest/gtest.h>

// After the test framework, whose names Xlib's macros (None, Bool) spoil.
#include <X11/Xlib.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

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

// With 4 samples per pixel (Mesa's 4x pattern) every grid line covers two
// of the four samples of each pixel it touches, so all its pixels come out
// at half brightness: line j (1..39) lies on pixel floor(12.5 j) when j is
// odd (0.5 px wide, centred on that pixel) and on pixels 12.5 j - 1 and
// 12.5 j when j is even (1 px wide, on the edge between them). Without
// multisampling each line is one pixel of pure black instead. Checked at
// the centre of every cell along each line, where no crossing line lies.
TEST(Desktop, TheWindowIsMultisampled) {
  QuadrelSession session;
  const Image image = session.waitForSteadyScreen();
  ASSERT_EQ(image.width(), windowSize);
  ASSERT_EQ(image.height(), windowSize);

  constexpr double spacing = 12.5;
  int wrong = 0;
  std::string first;
  for (int j = 1; j <= 39; ++j) {
    const int centre = static_cast<int>(std::floor(spacing * j));
    const int from = j % 2 == 0 ? centre - 1 : centre;
    for (int line = from; line <= centre; ++line) {
      for (int cell = 0; cell < 40; ++cell) {
        const int across = static_cast<int>(std::floor(spacing * cell + spacing / 2));
        for (const bool vertical : {true, false}) {
          const Rgb pixel = vertical ? image.at(line, across) : image.at(across, line);
          const double value = brightness(pixel);
          if (value >= 96 && value <= 160) continue;
          if (wrong++ == 0) {
            std::ostringstream text;
            text << (vertical ? "vertical" : "horizontal") << " line " << j << ": pixel (" << (vertical ? line : across)
                 << ", " << (vertical ? across : line) << ") has brightness " << value;
            first = text.str();
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << wrong << " grid-line pixels are not the half-covered grey of 4 samples, the first: " << first;
  keepScreenshotOnFailure(image, "quadrel-multisample");
}

}  // namespace
}  // namespace quadrel::e2e
