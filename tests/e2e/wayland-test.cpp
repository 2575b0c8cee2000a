// The program on a Wayland desktop under a nested weston (a window on the
// test's Xvfb): as an X client of XWayland (its window in weston's frame,
// pointer input through XTest, the marker on screen, the close request of
// the window manager), and where the window library has Wayland as a
// Wayland client of weston's own: at output scales 1 and 2, read from
// weston's output window on the host and driven by XTest there, closed by
// the compositor, and left by a compositor that goes away.

#include "marker-expectation.hpp"
#include "quadrel-session.hpp"
#include "weston-session.hpp"
#include "window-library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::e2e {
namespace {

using namespace quadrel::harness;

TEST(Wayland, UnderWestonTheWindowIsFramedDrivenAndClosed) {
  QuadrelSession session({.desktop = Desktop::XWayland});
  XDisplay& x = session.x();
  const WindowId window = session.window();

  // The screen through XWayland: the window's content, until it agrees.
  const auto waitForScreen = [&](const std::function<std::string(const Image&)>& mismatch) {
    return mismatch(session.waitForScreen([&](const Image& i) { return mismatch(i).empty(); }));
  };
  // Drawn (the white background shows) and still without marker; weston
  // has placed the window by the time it shows a picture.
  EXPECT_EQ(waitForScreen([](const Image& i) {
              return i.at(6, 6) == Rgb{255, 255, 255} ? noMarkerMismatch(i) : "no white background";
            }),
            "");
  EXPECT_EQ(session.program().stdoutText(), "") << "a pointer event before any input";

  const auto geometry = x.geometry(window);
  ASSERT_TRUE(geometry.has_value()) << session.report();
  EXPECT_EQ(geometry->width, windowSize);
  EXPECT_EQ(geometry->height, windowSize);
  EXPECT_EQ(geometry->borderWidth, 0);
  const auto hints = x.motifHints(window);
  ASSERT_TRUE(hints.has_value()) << "no _MOTIF_WM_HINTS on the window";
  EXPECT_TRUE(hints->asksForNoDecorations()) << "flags " << hints->flags << ", decorations " << hints->decorations;

  // Weston's window manager has put it into a frame on the root. The frame
  // of a window that wants no decorations is a margin as wide on every
  // side (its shadow); one with a title bar would put the content lower.
  const auto frame = x.parent(window);
  ASSERT_TRUE(frame.has_value()) << session.report();
  ASSERT_NE(*frame, x.root()) << "the window is not in a frame";
  const std::vector<WindowId> topLevel = x.topLevelWindows();
  EXPECT_NE(std::find(topLevel.begin(), topLevel.end(), *frame), topLevel.end()) << "the frame is not on the root";
  const auto frameGeometry = x.geometry(*frame);
  ASSERT_TRUE(frameGeometry.has_value()) << session.report();
  const int left = geometry->x - frameGeometry->x;
  const int top = geometry->y - frameGeometry->y;
  EXPECT_EQ(top, left) << "a title bar above the window";
  EXPECT_EQ(frameGeometry->width, windowSize + 2 * left);
  EXPECT_EQ(frameGeometry->height, windowSize + 2 * top);

  // Pointer input in window coordinates (wherever weston has the window
  // now), each action with its line and its square.
  struct Step {
    const char* action;
    std::function<void()> act;
    const std::string& line;
    Hue hue;
  };
  constexpr int px = 250;
  constexpr int py = 250;
  const Step steps[] = {
      {"motion", [&] { session.pointerTo(px, py); }, moved, Hue::Red},
      {"press", [&] { session.press(); }, clicked, Hue::Blue},
      {"release", [&] { session.release(); }, released, Hue::Red},
  };
  std::vector<std::string> want;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    step.act();
    want.push_back(step.line);
    ASSERT_TRUE(session.waitForLines(want.size())) << session.report();
    ASSERT_EQ(session.lines(), want) << session.report();
    ASSERT_EQ(waitForScreen([&](const Image& i) { return markerMismatch(i, step.hue, px, py); }), "")
        << session.report();
  }

  // The window manager's close request: no line after the release's.
  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = want}), "");
}

// ---------------------------------------------------------------------
// Native Wayland.

// The grid in device pixels at `scale`: every one of the 39 lines of each
// direction where the window's side of 500 logical pixels puts it
// (12.5 j × scale), with about the ink of a line of its width, and nothing
// dark away from the lines; judged as window-test.cpp judges the X11
// window, along pixel columns (rows) sampled at the centres of the cells
// across them. Empty when all is well.
std::string gridMismatch(const Image& content, int scale) {
  constexpr int lineCount = 39;
  const double spacing = 12.5 * scale;
  const double reach = 2.0 * scale;
  std::ostringstream out;
  for (const bool columns : {true, false}) {
    const char* axis = columns ? "vertical" : "horizontal";
    const int side = columns ? content.width() : content.height();
    std::vector<double> ink(lineCount, 0.0);
    int strayDark = 0;
    int firstStray = -1;
    for (int index = 0; index < side; ++index) {
      double sum = 0;
      for (int cell = 0; cell <= lineCount; ++cell) {
        const int across = static_cast<int>(std::floor(spacing * cell + spacing / 2));
        sum += brightness(columns ? content.at(index, across) : content.at(across, index));
      }
      const double value = sum / (lineCount + 1);
      const double centre = index + 0.5;
      const int j = static_cast<int>(std::lround(centre / spacing));
      if (j < 1 || j > lineCount || std::abs(centre - spacing * j) > reach) {
        if (value < 250 && strayDark++ == 0) firstStray = index;
        continue;
      }
      ink[static_cast<std::size_t>(j - 1)] += (255 - value) / 255;
    }
    if (strayDark > 0)
      out << strayDark << " dark " << (columns ? "columns" : "rows") << " away from the " << axis
          << " lines, the first at " << firstStray << "; ";
    for (int j = 1; j <= lineCount; ++j) {
      // A 0.5 px line is worth half a black pixel of its scale, a 1 px
      // line one; multisampling and rounding spread it.
      const double worth = ink[static_cast<std::size_t>(j - 1)] / scale;
      if (worth < 0.35 || worth > 1.5)
        out << axis << " line " << j << " at " << spacing * j << " px has the ink of " << worth * scale
            << " black pixels; ";
    }
  }
  return out.str();
}

// The whole picture at `scale`, without marker: the white background in
// every corner and the grid (gridMismatch). Empty when all is well.
std::string pictureMismatch(const Image& content, int scale) {
  std::string mismatch;
  const int side = content.width();
  const int in = 6 * scale;
  for (const auto& [x, y] : {std::pair{in, in}, std::pair{side - 1 - in, in}, std::pair{in, side - 1 - in},
                             std::pair{side - 1 - in, side - 1 - in}})
    if (content.at(x, y) != Rgb{255, 255, 255})
      mismatch += "no white background at (" + std::to_string(x) + ", " + std::to_string(y) + "); ";
  if (const std::size_t coloured = countColoured(content); coloured > 0)
    mismatch += std::to_string(coloured) + " pixels of a marker before any pointer event; ";
  return mismatch + gridMismatch(content, scale);
}

// The native tests need a window library with Wayland (GLFW 3.4); with 3.3
// (Debian 12) the program is an X client on every desktop, which the
// XWayland test above covers.
#define SKIP_WITHOUT_WAYLAND()                                                                                    \
  if (!windowLibraryHasWayland())                                                                                 \
  GTEST_SKIP() << "the window library has no Wayland (GLFW 3.3 has X11 alone): the program is an X client here, " \
                  "on XWayland under a Wayland desktop (Wayland.UnderWestonTheWindowIsFramedDrivenAndClosed)"

bool haveCloseModule() { return !westonCloseModule().empty(); }

// Whether the process has the decoration library (libdecor) loaded.
bool loadsDecorationLibrary(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libdecor") != std::string::npos) return true;
  return false;
}

class ScaledOutputTest : public ::testing::TestWithParam<int> {};

// At either scale the window is 500 × 500 of the output's own pixels,
// undecorated (the background right up to its content, no title bar, no
// decoration library), and its picture fills it: the white background in
// every corner and every grid line where it belongs, in device pixels.
TEST_P(ScaledOutputTest, ThePictureFillsTheUndecoratedWindow) {
  SKIP_WITHOUT_WAYLAND();
  const int scale = GetParam();
  QuadrelSession session({.desktop = Desktop::NativeWayland, .scale = scale});
  const Box box = session.windowBox();
  EXPECT_EQ(box.width(), windowSize * scale);
  EXPECT_EQ(box.height(), windowSize * scale);
  EXPECT_FALSE(loadsDecorationLibrary(session.program().pid()));

  const Image output = session.outputImage();
  for (int d = 1; d <= 4; ++d) {
    const Box ring{box.left - d, box.top - d, box.right - 1 + d, box.bottom - 1 + d};
    for (const auto& [x, y] : {std::pair{ring.left, box.top + 10}, std::pair{ring.right, box.top + 10},
                               std::pair{box.left + 10, ring.top}, std::pair{box.left + 10, ring.bottom}}) {
      if (x < 0 || y < 0 || x >= output.width() || y >= output.height()) continue;
      EXPECT_EQ(output.at(x, y), WestonSession::background) << "a decoration at (" << x << ", " << y << ")";
    }
  }

  // The picture as it settles: the library may enlarge the framebuffer
  // after the first frames.
  EXPECT_EQ(session.waitForContent([scale](const Image& content) { return pictureMismatch(content, scale); }), "");
  keepScreenshotOnFailure(session.outputImage(), "quadrel-wayland-scale" + std::to_string(scale));

  if (!haveCloseModule()) {
    EXPECT_EQ(session.program().stderrText(), "") << session.report();
    return;  // the close is the next test's, which says why it skips
  }
  EXPECT_EQ(session.closeAndCheck({.status = 0}), "") << session.report();
}

INSTANTIATE_TEST_SUITE_P(NativeWayland, ScaledOutputTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

// At scale 2 the pointer's positions are the window's own (logical) ones:
// the square sits on the intersection under the pointer, through motion,
// press, a drag out of the window (which Wayland keeps sending to it while
// the button is down, as X11 does: the square goes once the pointer is
// more than 7 px past the edge) and the release out there; back inside,
// the square follows again. Unlike X11, where the window is told the
// position at which the pointer enters, the window library reports no
// position for an entering pointer on Wayland: the first line and square
// come with the first motion inside. A close from the compositor then
// ends the program with status 0 and nothing on standard error.
TEST(NativeWayland, AtScale2TheSquareFollowsThePointerThroughPressDragAndRelease) {
  SKIP_WITHOUT_WAYLAND();
  if (!haveCloseModule())
    GTEST_SKIP() << "built without libweston's headers (libweston-14-dev): no module by which weston closes a window";
  QuadrelSession session({.desktop = Desktop::NativeWayland, .scale = 2});
  // Out through the side with the more room on the output, 20 px past the edge.
  const int roomLeft = session.windowBox().left / session.scale();
  const int roomRight = QuadrelSession::westonOutput.width - session.windowBox().right / session.scale();
  const int outsideX = roomRight >= roomLeft ? windowSize + 20 : -20;

  struct Step {
    const char* action;
    std::function<void()> act;
    std::optional<std::string> line;  // none: the step prints nothing
    std::optional<Hue> hue;           // none: no square
    double cx = 0;
    double cy = 0;
  };
  const Step steps[] = {
      {"enter", [&] { session.pointerTo(251, 249); }, std::nullopt, std::nullopt},
      {"motion", [&] { session.pointerTo(252, 248); }, moved, Hue::Red, 250, 250},
      {"press", [&] { session.press(); }, clicked, Hue::Blue, 250, 250},
      {"drag", [&] { session.pointerTo(130, 140); }, moved, Hue::Red, 125, 137.5},
      {"drag out", [&] { session.pointerTo(outsideX, 140); }, moved, std::nullopt},
      {"release out there", [&] { session.release(); }, released, std::nullopt},
      {"back inside", [&] { session.pointerTo(400, 401); }, std::nullopt, std::nullopt},
      {"motion inside", [&] { session.pointerTo(401, 401); }, moved, Hue::Red, 400, 400},
  };
  std::vector<std::string> want;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    step.act();
    if (step.line) {
      want.push_back(*step.line);
      ASSERT_TRUE(session.waitForLines(want.size())) << session.report();
    }
    EXPECT_EQ(session.waitForContent([&](const Image& content) {
      const Image image = logicalPixels(content, session.scale());
      return step.hue ? markerMismatch(image, *step.hue, step.cx, step.cy) : noMarkerMismatch(image);
    }),
              "");
    ASSERT_EQ(session.lines(), want) << session.report();
  }

  // Nothing after the last motion's line.
  EXPECT_EQ(session.closeAndCheck({.status = 0, .lines = want}), "") << session.report();
}

// The window is named for the launcher (data/quadrel.desktop): its app id,
// as the program asks for it on the wire (the Wayland client library's
// own trace, WAYLAND_DEBUG, on standard error).
TEST(NativeWayland, TheWindowsAppIdIsTheLaunchersName) {
  SKIP_WITHOUT_WAYLAND();
  QuadrelSession session({.env = {{"WAYLAND_DEBUG", "client"}}, .desktop = Desktop::NativeWayland});
  session.leaveToTheTest(StandardStream::error);  // the trace
  const std::string trace = session.program().stderrText();
  EXPECT_NE(trace.find(".set_app_id(\"quadrel\")"), std::string::npos) << trace.substr(0, 4000);
  EXPECT_NE(trace.find(".set_title(\"Ormet - Quadrel\")"), std::string::npos);
}

// A compositor that goes away, by a crash or an orderly end, takes the
// window with it: a failure, with one line and status 1, as a lost X
// display is, not a close.
struct CompositorEnd {
  const char* name;
  void (*end)(WestonSession&);
};

class LostCompositorTest : public ::testing::TestWithParam<CompositorEnd> {};

TEST_P(LostCompositorTest, EndsTheProgramWithOneLineAndStatusOne) {
  SKIP_WITHOUT_WAYLAND();
  QuadrelSession session({.desktop = Desktop::NativeWayland, .scale = 2});
  GetParam().end(session.weston());
  EXPECT_EQ(session.waitForEndAndCheck(
                "the compositor's going",
                {.status = 1, .stderrText = "unhandled exception: Fail: the display connection was lost\n"}),
            "")
      << session.report();
}

INSTANTIATE_TEST_SUITE_P(NativeWayland, LostCompositorTest,
                         ::testing::Values(CompositorEnd{"Killed", [](WestonSession& w) { w.kill(); }},
                                           CompositorEnd{"Stopped", [](WestonSession& w) { w.stop(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::e2e
