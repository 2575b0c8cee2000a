// The program on a Wayland desktop, as an X client of XWayland under a
// nested weston: its window in weston's frame, pointer input through
// XTest, the marker on screen, and the close request of the window manager.

#include "marker-expectation.hpp"
#include "quadrel-session.hpp"
#include "weston-session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quadrel::e2e {
namespace {

using namespace quadrel::harness;

TEST(Wayland, UnderWestonTheWindowIsFramedDrivenAndClosed) {
  XvfbServer host;
  WestonSession weston(host.display());
  XDisplay x(weston.display());
  // XWayland's own pointer, which XTest moves, away from where weston puts windows.
  parkPointer(x);
  const auto program = launchQuadrel({{"DISPLAY", weston.display()}, {"WAYLAND_DISPLAY", std::nullopt}});
  const auto report = [&] {
    return "program on XWayland " + weston.display() + "\nstandard output:\n" + program->stdoutText() +
           "standard error:\n" + program->stderrText() + "weston's log:\n" + weston.log();
  };

  const auto found = x.waitForWindow(windowTitle, startTimeout);
  ASSERT_TRUE(found.has_value()) << "no window titled \"" << windowTitle << "\"\n" << report();
  const WindowId window = *found;

  // The screen through XWayland: the window's content, until it agrees.
  const auto waitForScreen = [&](const std::function<std::string(const Image&)>& mismatch) {
    const auto deadline = Clock::now() + screenTimeout;
    std::string last = "no screenshot of the window";
    while (Clock::now() < deadline) {
      if (const auto image = x.capture(window)) {
        last = mismatch(*image);
        if (last.empty()) break;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return last;
  };
  // Drawn (the white background shows) and still without marker; weston
  // has placed the window by the time it shows a picture.
  EXPECT_EQ(waitForScreen([](const Image& i) {
              return i.at(6, 6) == Rgb{255, 255, 255} ? noMarkerMismatch(i) : "no white background";
            }),
            "");
  EXPECT_EQ(program->stdoutText(), "") << "a pointer event before any input";

  const auto geometry = x.geometry(window);
  ASSERT_TRUE(geometry.has_value()) << report();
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
  ASSERT_TRUE(frame.has_value()) << report();
  ASSERT_NE(*frame, x.root()) << "the window is not in a frame";
  const std::vector<WindowId> topLevel = x.topLevelWindows();
  EXPECT_NE(std::find(topLevel.begin(), topLevel.end(), *frame), topLevel.end()) << "the frame is not on the root";
  const auto frameGeometry = x.geometry(*frame);
  ASSERT_TRUE(frameGeometry.has_value()) << report();
  const int left = geometry->x - frameGeometry->x;
  const int top = geometry->y - frameGeometry->y;
  EXPECT_EQ(top, left) << "a title bar above the window";
  EXPECT_EQ(frameGeometry->width, windowSize + 2 * left);
  EXPECT_EQ(frameGeometry->height, windowSize + 2 * top);

  // Pointer input in window coordinates, each action with its line and its square.
  struct Step {
    const char* action;
    std::function<void()> act;
    const std::string& line;
    Hue hue;
  };
  constexpr int px = 250;
  constexpr int py = 250;
  const Step steps[] = {
      {"motion",
       [&] {
         const auto now = x.geometry(window);  // wherever weston has the window now
         if (now) x.movePointer(now->x + px, now->y + py);
       },
       moved, Hue::Red},
      {"press", [&] { x.pressButton(Button::Left); }, clicked, Hue::Blue},
      {"release", [&] { x.releaseButton(Button::Left); }, released, Hue::Red},
  };
  std::vector<std::string> want;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    step.act();
    want.push_back(step.line);
    ASSERT_TRUE(program->waitForStdoutLines(want.size(), eventTimeout)) << report();
    ASSERT_EQ(program->stdoutLines(), want) << report();
    EXPECT_EQ(waitForScreen([&](const Image& i) { return markerMismatch(i, step.hue, px, py); }), "");
  }

  // The window manager's close request: no line after the release's.
  x.sendDeleteWindow(window);
  EXPECT_EQ(waitForEndAndCheck(*program, "WM_DELETE_WINDOW", {.status = 0, .stderrText = "", .lines = want}), "")
      << report();
}

}  // namespace
}  // namespace quadrel::e2e
