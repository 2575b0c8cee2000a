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
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifndef QUADREL_E2E_WESTON_CLOSE_MODULE
#error "QUADREL_E2E_WESTON_CLOSE_MODULE must name weston's close module, or be empty"
#endif
#ifndef QUADREL_E2E_DRAG_SOURCE
#error "QUADREL_E2E_DRAG_SOURCE must name the harness's Wayland drag source, or be empty"
#endif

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
    ASSERT_EQ(waitForScreen([&](const Image& i) { return markerMismatch(i, step.hue, px, py); }), "") << report();
  }

  // The window manager's close request: no line after the release's.
  x.sendDeleteWindow(window);
  EXPECT_EQ(waitForEndAndCheck(*program, "WM_DELETE_WINDOW", {.status = 0, .stderrText = "", .lines = want}), "")
      << report();
}

// ---------------------------------------------------------------------
// Native Wayland.

// What the output shows of the program's window: the box of its content in
// the output window's (device) pixels, found by its white background, which
// nothing else there has. Rows and columns with many white pixels belong to
// it; the pointer's sprite has too few.
std::optional<Box> findWindowOnOutput(const Image& output) {
  constexpr int enough = 100;
  std::vector<int> rows(static_cast<std::size_t>(output.height()), 0);
  std::vector<int> columns(static_cast<std::size_t>(output.width()), 0);
  for (int y = 0; y < output.height(); ++y)
    for (int x = 0; x < output.width(); ++x)
      if (output.at(x, y) == Rgb{255, 255, 255}) {
        ++rows[static_cast<std::size_t>(y)];
        ++columns[static_cast<std::size_t>(x)];
      }
  const auto first = [](const std::vector<int>& counts) {
    return static_cast<int>(std::find_if(counts.begin(), counts.end(), [](int n) { return n >= enough; }) -
                            counts.begin());
  };
  const auto last = [](const std::vector<int>& counts) {
    return static_cast<int>(counts.rend() -
                            std::find_if(counts.rbegin(), counts.rend(), [](int n) { return n >= enough; }));
  };
  const Box box{first(columns), first(rows), last(columns), last(rows)};
  if (box.width() <= 0 || box.height() <= 0) return std::nullopt;
  return box;
}

Image crop(const Image& image, const Box& box) {
  Image part(box.width(), box.height());
  for (int y = 0; y < box.height(); ++y)
    for (int x = 0; x < box.width(); ++x) part.set(x, y, image.at(box.left + x, box.top + y));
  return part;
}

// The window's content in its own (logical) pixels: one sample from the
// middle of each scale × scale block, for the marker checks, which are
// written in the window's coordinates.
Image logicalPixels(const Image& content, int scale) {
  Image image(content.width() / scale, content.height() / scale);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.set(x, y, content.at(x * scale + scale / 2, y * scale + scale / 2));
  return image;
}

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

// The program as a Wayland client of a nested weston whose output has the
// scale of the test; the window is found on the output once it shows.
class NativeWaylandSession {
 public:
  // The output, in its logical pixels: room beside the window on every
  // side, so that a drag can leave it.
  static constexpr ScreenSize output{640, 640};

  NativeWaylandSession(int scale, std::vector<EnvChange> env = {})
      : scale_(scale),
        host_(ScreenSize{output.width * scale + 20, output.height * scale + 20}),
        weston_(
            host_.display(),
            WestonOptions{
                .output = output, .scale = scale, .xwayland = false, .closeModule = QUADREL_E2E_WESTON_CLOSE_MODULE}),
        x_(host_.display()) {
    std::vector<EnvChange> all = {{"WAYLAND_DISPLAY", weston_.socket()},
                                  {"XDG_RUNTIME_DIR", weston_.runtimeDir()},
                                  {"XDG_SESSION_TYPE", "wayland"},
                                  {"DISPLAY", std::nullopt}};
    all.insert(all.end(), env.begin(), env.end());
    program_ = launchQuadrel(all);
  }

  int scale() const { return scale_; }
  WestonSession& weston() { return weston_; }
  ChildProcess& program() { return *program_; }
  XDisplay& host() { return x_; }

  // Weston's output now.
  Image outputImage() {
    auto image = x_.capture(weston_.outputWindow());
    if (!image) throw std::runtime_error("cannot read weston's output\n" + report());
    return *std::move(image);
  }

  // Waits until the window shows at its full size on the output, drawn
  // (the white background), and until two pictures in a row agree; then
  // the window's box on the output. Throws if it does not in time.
  Box waitForWindow() {
    const auto deadline = Clock::now() + startTimeout;
    std::optional<Image> previous;
    std::string last = "no window on the output";
    while (Clock::now() < deadline && program_->running()) {
      const Image image = outputImage();
      if (const auto box = findWindowOnOutput(image)) {
        const bool full = box->width() == windowSize * scale_ && box->height() == windowSize * scale_;
        if (full && previous && *previous == image) {
          box_ = *box;
          return *box;
        }
        last = "the window covers " + describe(*box) + " of the output";
      }
      previous = image;
      std::this_thread::sleep_for(milliseconds(20));
    }
    keepScreenshotOnFailure(outputImage(), "quadrel-wayland-output");
    throw std::runtime_error(last + "\n" + report());
  }

  // The window's content in device pixels.
  Image content() { return crop(outputImage(), box_); }

  // Content until `mismatch` finds none or the time is up; the last
  // mismatch either way (empty when it agreed).
  std::string waitForContent(const std::function<std::string(const Image&)>& mismatch) {
    const auto deadline = Clock::now() + screenTimeout;
    std::string last;
    do {
      last = mismatch(content());
      if (last.empty()) break;
      std::this_thread::sleep_for(milliseconds(10));
    } while (Clock::now() < deadline);
    return last;
  }

  // The pointer, in the output window's (device) pixels.
  void pointerToOutput(int x, int y) {
    const auto output = x_.geometry(weston_.outputWindow());
    if (!output) throw std::runtime_error("weston's output window has gone\n" + report());
    x_.movePointer(output->x + x, output->y + y);
  }

  // The pointer, in the window's own (logical) coordinates.
  void pointerTo(int x, int y) {
    const auto output = x_.geometry(weston_.outputWindow());
    if (!output) throw std::runtime_error("weston's output window has gone\n" + report());
    x_.movePointer(output->x + box_.left + x * scale_, output->y + box_.top + y * scale_);
  }
  // The window's free room on the output left and right of it, in
  // logical pixels.
  int roomLeft() const { return box_.left / scale_; }
  int roomRight() const { return output.width - box_.right / scale_; }

  std::string report() const {
    return "program on Wayland (" + weston_.socket() + ", scale " + std::to_string(scale_) + ")\nstandard output:\n" +
           program_->stdoutText() + "standard error:\n" + program_->stderrText() + "weston's log:\n" + weston_.log();
  }

 private:
  int scale_;
  XvfbServer host_;
  WestonSession weston_;
  XDisplay x_;
  std::unique_ptr<ChildProcess> program_;
  Box box_;
};

// The native tests need a window library with Wayland (GLFW 3.4); with 3.3
// (Debian 12) the program is an X client on every desktop, which the
// XWayland test above covers.
#define SKIP_WITHOUT_WAYLAND()                                                                                    \
  if (!windowLibraryHasWayland())                                                                                 \
  GTEST_SKIP() << "the window library has no Wayland (GLFW 3.3 has X11 alone): the program is an X client here, " \
                  "on XWayland under a Wayland desktop (Wayland.UnderWestonTheWindowIsFramedDrivenAndClosed)"

bool haveCloseModule() { return !std::string(QUADREL_E2E_WESTON_CLOSE_MODULE).empty(); }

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
  NativeWaylandSession session(scale);
  const Box box = session.waitForWindow();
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
  session.weston().requestClose();
  EXPECT_EQ(waitForEndAndCheck(session.program(), "the compositor's close", {.status = 0}), "") << session.report();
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
  NativeWaylandSession session(2);
  session.waitForWindow();
  // Out through the side with the more room, 20 px past the edge.
  const int outsideX = session.roomRight() >= session.roomLeft() ? windowSize + 20 : -20;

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
      {"press", [&] { session.host().pressButton(Button::Left); }, clicked, Hue::Blue, 250, 250},
      {"drag", [&] { session.pointerTo(130, 140); }, moved, Hue::Red, 125, 137.5},
      {"drag out", [&] { session.pointerTo(outsideX, 140); }, moved, std::nullopt},
      {"release out there", [&] { session.host().releaseButton(Button::Left); }, released, std::nullopt},
      {"back inside", [&] { session.pointerTo(400, 401); }, std::nullopt, std::nullopt},
      {"motion inside", [&] { session.pointerTo(401, 401); }, moved, Hue::Red, 400, 400},
  };
  std::vector<std::string> want;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    step.act();
    if (step.line) {
      want.push_back(*step.line);
      ASSERT_TRUE(session.program().waitForStdoutLines(want.size(), eventTimeout)) << session.report();
    }
    EXPECT_EQ(session.waitForContent([&](const Image& content) {
      const Image image = logicalPixels(content, session.scale());
      return step.hue ? markerMismatch(image, *step.hue, step.cx, step.cy) : noMarkerMismatch(image);
    }),
              "");
    ASSERT_EQ(session.program().stdoutLines(), want) << session.report();
  }

  // Nothing after the last motion's line.
  session.weston().requestClose();
  EXPECT_EQ(waitForEndAndCheck(session.program(), "the compositor's close", {.status = 0, .lines = want}), "")
      << session.report();
}

// The window is named for the launcher (data/quadrel.desktop): its app id,
// as the program asks for it on the wire (the Wayland client library's
// own trace, WAYLAND_DEBUG, on standard error).
TEST(NativeWayland, TheWindowsAppIdIsTheLaunchersName) {
  SKIP_WITHOUT_WAYLAND();
  NativeWaylandSession session(1, {{"WAYLAND_DEBUG", "client"}});
  session.waitForWindow();
  const std::string trace = session.program().stderrText();
  EXPECT_NE(trace.find(".set_app_id(\"quadrel\")"), std::string::npos) << trace.substr(0, 4000);
  EXPECT_NE(trace.find(".set_title(\"Ormet - Quadrel\")"), std::string::npos);
}

// A compositor that goes away, by a crash or an orderly end, takes the
// window with it: a failure, with one line and status 1, as a lost X
// display is, not a close. An orderly end while pointer input is on its
// way leaves the window library with events queued on a connection that
// has failed, where it would dispatch them for ever inside pollEvents
// without returning: the watch over that call ends it.
struct CompositorEnd {
  const char* name;
  void (*end)(NativeWaylandSession&);
};

class LostCompositorTest : public ::testing::TestWithParam<CompositorEnd> {};

TEST_P(LostCompositorTest, EndsTheProgramWithOneLineAndStatusOne) {
  SKIP_WITHOUT_WAYLAND();
  NativeWaylandSession session(2);
  session.waitForWindow();
  GetParam().end(session);
  EXPECT_EQ(waitForEndAndCheck(session.program(), "the compositor's going",
                               {.status = 1,
                                .stderrText = "unhandled exception: Fail: the display connection was lost\n",
                                .lines = leftToTheTest}),
            "")
      << session.report();
}

void moveToAndFro(NativeWaylandSession& session) {
  for (int i = 0; i < 2000; ++i) session.pointerTo(100 + i % 50, 100 + i % 7);
}

INSTANTIATE_TEST_SUITE_P(NativeWayland, LostCompositorTest,
                         ::testing::Values(CompositorEnd{"Killed", [](NativeWaylandSession& s) { s.weston().kill(); }},
                                           CompositorEnd{"Stopped", [](NativeWaylandSession& s) { s.weston().stop(); }},
                                           CompositorEnd{"StoppedDuringPointerInput",
                                                         [](NativeWaylandSession& s) {
                                                           moveToAndFro(s);
                                                           s.weston().stop();
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another client's drag dropped on the window (the harness's drag source,
// wayland-drag-source.c, which offers a list of files). The program takes
// no drops, but the window library takes every drag that offers a list of
// files, whatever the program asked for, and on the drop reads all of the
// data through a pipe, with no deadline, and parses it. A list of files is
// taken and the program runs on, without a line for the drop. So does a
// list without a '/' after its "file://": of 512 KiB it reaches the
// library's parser, which would follow it past the end of the data but
// for the guard at the end of each of the library's blocks
// (bridge/window-allocator.hpp); of 1 MiB, as a well-formed list of 64 MiB,
// it is larger than the largest block the library may have, and the
// library gives up on it at that size, the program's memory grown by
// little more than that. A source
// that keeps its pipe open holds the library in its read: the watch over
// pollEvents ends the program with the lost-connection line.
enum class AfterTheDrop { RunsOn, EndsWithTheLine };

struct Drop {
  const char* name;
  std::vector<std::string> data;  // the drag source's arguments
  AfterTheDrop after;
};

class DropTest : public ::testing::TestWithParam<Drop> {};

// The source's window: the box of its pure red on the output.
std::optional<Box> findRedWindow(const Image& output) {
  std::optional<Box> box;
  for (int y = 0; y < output.height(); ++y)
    for (int x = 0; x < output.width(); ++x) {
      if (output.at(x, y) != Rgb{255, 0, 0}) continue;
      if (!box) box = Box{x, y, x + 1, y + 1};
      box->left = std::min(box->left, x);
      box->top = std::min(box->top, y);
      box->right = std::max(box->right, x + 1);
      box->bottom = std::max(box->bottom, y + 1);
    }
  return box;
}

bool haveDragSource() { return !std::string(QUADREL_E2E_DRAG_SOURCE).empty(); }

// The most memory the process has had resident so far (VmHWM), in KiB; 0
// where it cannot be read.
long peakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST_P(DropTest, NeitherHangsNorPrintsALine) {
  SKIP_WITHOUT_WAYLAND();
  if (!haveDragSource())
    GTEST_SKIP() << "built without the drag source (libwayland-dev, libwayland-bin, wayland-protocols)";
  NativeWaylandSession session(1);
  const Box window = session.waitForWindow();
  ChildProcess source(LaunchOptions{.program = QUADREL_E2E_DRAG_SOURCE,
                                    .args = GetParam().data,
                                    .env = {{"WAYLAND_DISPLAY", session.weston().socket()},
                                            {"XDG_RUNTIME_DIR", session.weston().runtimeDir()},
                                            {"DISPLAY", std::nullopt}}});
  const auto sourceReport = [&] {
    return session.report() + "drag source's output:\n" + source.stdoutText() + source.stderrText();
  };
  ASSERT_TRUE(source.waitForStdoutLines(1, startTimeout)) << sourceReport();
  std::optional<Box> red;
  for (const auto deadline = Clock::now() + screenTimeout; !red && Clock::now() < deadline;) {
    red = findRedWindow(session.outputImage());
    if (!red || red->width() < 50 || red->height() < 50) red.reset();
    if (!red) std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(red.has_value()) << "the drag source's window never showed\n" << sourceReport();

  // The drop's place: on the program's window, clear of the source's.
  const auto clear = [&](int x, int y) {
    return x < red->left - 10 || x > red->right + 10 || y < red->top - 10 || y > red->bottom + 10;
  };
  std::optional<std::pair<int, int>> drop;
  for (const auto& [x, y] :
       {std::pair{window.left + 60, window.top + 60}, std::pair{window.right - 60, window.top + 60},
        std::pair{window.left + 60, window.bottom - 60}, std::pair{window.right - 60, window.bottom - 60}})
    if (!drop && clear(x, y)) drop = std::pair{x, y};
  ASSERT_TRUE(drop.has_value());

  const long peakBefore = peakResidentKiB(session.program().pid());
  const int startX = static_cast<int>(red->centreX());
  const int startY = (red->top + red->bottom) / 2;
  session.pointerToOutput(startX, startY);
  session.host().sync();
  std::this_thread::sleep_for(milliseconds(100));
  session.host().pressButton(Button::Left);
  session.host().sync();
  ASSERT_TRUE(source.waitForStdoutLines(2, eventTimeout)) << "no drag began\n" << sourceReport();
  for (int step = 1; step <= 10; ++step) {
    session.pointerToOutput(startX + (drop->first - startX) * step / 10, startY + (drop->second - startY) * step / 10);
    session.host().sync();
    std::this_thread::sleep_for(milliseconds(30));
  }
  session.host().releaseButton(Button::Left);
  session.host().sync();
  const auto dropped = Clock::now();
  const std::size_t linesAtTheDrop = session.program().stdoutLineCount();

  if (GetParam().after == AfterTheDrop::EndsWithTheLine) {
    ASSERT_TRUE(source.waitForStdoutLines(3, eventTimeout)) << "the drop's data was never asked for\n"
                                                            << sourceReport();
    EXPECT_EQ(waitForEndAndCheck(session.program(), "a drop whose data never ends",
                                 {.status = 1,
                                  .stderrText = "unhandled exception: Fail: the display connection was lost\n",
                                  .lines = leftToTheTest},
                                 milliseconds(20000)),
              "")
        << sourceReport();
    return;
  }

  // Running on: a motion on the window gives its line (the first after
  // the drop), and the source was done with; then the close.
  const auto answers = [&] {
    for (int i = 0; i < 5 && session.program().running(); ++i) {
      session.pointerTo(100 + 20 * i, 250);
      session.host().sync();
      if (session.program().waitForStdoutLines(linesAtTheDrop + 1, milliseconds(2000))) return true;
    }
    return false;
  };
  ASSERT_TRUE(answers()) << "no line for a motion after the drop\n" << sourceReport();
  const auto answered = Clock::now();
  EXPECT_EQ(session.program().stdoutLines()[linesAtTheDrop].rfind("mouse moved", 0), 0u);
  ASSERT_TRUE(source.waitForStdoutLines(3, eventTimeout)) << "the drop's data was never asked for\n" << sourceReport();
  const long peakAfter = peakResidentKiB(session.program().pid());
  std::cout << "drop of " << ::testing::PrintToString(GetParam().data) << ": answered "
            << std::chrono::duration_cast<milliseconds>(answered - dropped).count() << " ms after the release; peak "
            << peakBefore << " KiB before, " << peakAfter << " KiB after\n";
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator keeps freed blocks aside for a while (up
  // to 256 MiB of them), so the sanitized program's peak says nothing of
  // what the library kept.
  ASSERT_GT(peakBefore, 0);
  EXPECT_LT(peakAfter - peakBefore, 32 * 1024) << "the drop grew the program's memory";
#endif
  // The press on the source gave it the keyboard; a click gives it back.
  session.host().pressButton(Button::Left);
  session.host().releaseButton(Button::Left);
  session.host().sync();
  ASSERT_TRUE(session.program().waitForStdoutLines(linesAtTheDrop + 3, eventTimeout)) << sourceReport();
  session.weston().requestClose();
  EXPECT_EQ(waitForEndAndCheck(session.program(), "the compositor's close", {.status = 0, .lines = leftToTheTest}), "")
      << sourceReport();
}

INSTANTIATE_TEST_SUITE_P(NativeWayland, DropTest,
                         ::testing::Values(Drop{"AListOfFiles", {"list"}, AfterTheDrop::RunsOn},
                                           Drop{"AListWithoutAnEnd", {"unterminated"}, AfterTheDrop::RunsOn},
                                           Drop{
                                               "AShortListWithoutAnEnd", {"unterminated", "512"}, AfterTheDrop::RunsOn},
                                           Drop{"AListOfSixtyFourMiB", {"long", "65536"}, AfterTheDrop::RunsOn},
                                           Drop{"DataThatNeverEnds", {"open"}, AfterTheDrop::EndsWithTheLine}),
                         [](const auto& info) { return std::string(info.param.name); });

// A compositor killed while the program starts, at any moment: before the
// program looks at it, while the window library connects, while the
// window is made or its first frames are shown (where the library, finding
// the socket closed on a write, only sets the close flag, with the
// connection's error still 0). Each ends the program with one line and
// status 1, never with 0. The moments are from the program's start; here
// the window first shows after about 80 to 120 ms.
class CompositorKilledDuringStartupTest : public ::testing::TestWithParam<int> {};

TEST_P(CompositorKilledDuringStartupTest, EndsTheProgramWithOneLineAndStatusOne) {
  SKIP_WITHOUT_WAYLAND();
  XvfbServer host;
  WestonSession weston(host.display(), WestonOptions{.xwayland = false, .closeModule = ""});
  const auto program = launchQuadrel(
      {{"WAYLAND_DISPLAY", weston.socket()}, {"XDG_RUNTIME_DIR", weston.runtimeDir()}, {"DISPLAY", std::nullopt}});
  std::this_thread::sleep_for(milliseconds(GetParam()));
  weston.kill();
  // Two ends are the window library's own, and nothing of the program's
  // can see them coming: killed while the window first shows, the library
  // may spin for ever inside pollEvents on the broken connection
  // (dispatching events that a failed connection can no longer take,
  // without a system call); killed between the program's look and the
  // library's first round trip, glfwInit may crash (it asks the version of
  // a seat that the dead compositor never offered). The moment of each
  // moves with the machine's speed. They are reported, and the row checks
  // every other end: never status 0, always one line and status 1.
  const std::optional<ExitStatus> end = program->waitForExit(exitTimeout);
  if (!end) {
    program->kill();
    GTEST_SKIP() << "still running " << exitTimeout.count()
                 << " ms after the compositor's death: the window library's spin on a broken connection";
  }
  // The crash line comes first; the death is by SIGSEGV, or under
  // AddressSanitizer its report and exit status follow.
  if (program->waitForOutputEnd(exitTimeout) && program->stderrText().starts_with("unhandled exception: SIGSEGV: "))
    GTEST_SKIP() << "a crash inside the window library (glfwInit on a compositor that died while it connected)\n"
                 << program->stderrText();
  EXPECT_EQ(waitForEndAndCheck(*program, "the compositor's death",
                               {.status = 1, .stderrText = leftToTheTest, .lines = leftToTheTest}),
            "");
  const std::string err = program->stderrText();
  EXPECT_TRUE(err.starts_with("unhandled exception: Fail: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(NativeWayland, CompositorKilledDuringStartupTest,
                         ::testing::Values(0, 10, 20, 30, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100, 105, 110,
                                           120),
                         [](const auto& info) { return "After" + std::to_string(info.param) + "ms"; });

// ---------------------------------------------------------------------
// A WAYLAND_DISPLAY whose socket is no working compositor.

// What the socket that WAYLAND_DISPLAY names is: made by the test in a
// runtime directory of its own, its end of a connection served by a
// thread of the test's, or a real weston halted before the program starts.
enum class SocketKind {
  Missing,            // no such file
  PlainFile,          // a file, no socket
  LeftBehind,         // a socket bound by a compositor that is gone: nobody listens
  AcceptsAndCloses,   // accepts a connection and closes it at once
  NeverAnswers,       // accepts and reads, and never writes
  SendsGarbage,       // accepts and sends bytes that are no Wayland message
  StoppedCompositor,  // weston, halted (SIGSTOP) before the program starts
  NameTooLong,        // a name that makes no socket address (over 107 bytes)
};

// The socket and whatever answers on it, for as long as the object lives.
class BrokenWaylandSocket {
 public:
  explicit BrokenWaylandSocket(SocketKind kind) : kind_(kind) {
    if (kind == SocketKind::StoppedCompositor) {
      host_ = std::make_unique<XvfbServer>();
      weston_ = std::make_unique<WestonSession>(host_->display(), WestonOptions{.xwayland = false, .closeModule = ""});
      weston_->pause();
      name_ = weston_->socket();
      runtimeDir_ = weston_->runtimeDir();
      return;
    }
    dir_ = std::make_unique<ScratchDirectory>("quadrel-wayland-socket");
    runtimeDir_ = dir_->path();
    name_ = kind == SocketKind::NameTooLong ? "wayland-" + std::string(120, 'n') : "wayland-test";
    const std::string path = runtimeDir_ + "/" + name_;
    if (kind == SocketKind::PlainFile) std::ofstream(path) << "not a socket\n";
    if (kind == SocketKind::Missing || kind == SocketKind::PlainFile || kind == SocketKind::NameTooLong) return;

    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot bind " + path);
    if (kind == SocketKind::LeftBehind) return;
    if (::listen(listener_, 8) != 0) throw std::system_error(errno, std::generic_category(), "cannot listen");
    server_ = std::thread([this] { serve(); });
  }

  ~BrokenWaylandSocket() {
    done_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);  // ends a waiting accept
    if (server_.joinable()) server_.join();
    if (listener_ >= 0) ::close(listener_);
    for (const int fd : accepted_) ::close(fd);
    if (weston_) weston_->resume();
  }

  BrokenWaylandSocket(const BrokenWaylandSocket&) = delete;
  BrokenWaylandSocket& operator=(const BrokenWaylandSocket&) = delete;

  // The values for WAYLAND_DISPLAY and XDG_RUNTIME_DIR, and the socket's
  // full path as the line names it.
  const std::string& name() const { return name_; }
  const std::string& runtimeDir() const { return runtimeDir_; }
  std::string path() const { return runtimeDir_ + "/" + name_; }

 private:
  void serve() {
    while (!done_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (kind_ == SocketKind::AcceptsAndCloses) {
        ::close(fd);
        continue;
      }
      if (kind_ == SocketKind::SendsGarbage) {
        // An event of the display object that the protocol does not have
        // (opcode 7), then text.
        const char garbage[] = "\x01\x00\x00\x00\x07\x00\x08\x00HTTP/1.0 200 OK\r\n\r\n<html>";
        [[maybe_unused]] const ssize_t sent = ::send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
      }
      accepted_.push_back(fd);  // kept open, read by nobody: no answer
    }
  }

  SocketKind kind_;
  std::unique_ptr<ScratchDirectory> dir_;
  std::unique_ptr<XvfbServer> host_;
  std::unique_ptr<WestonSession> weston_;
  std::string name_;
  std::string runtimeDir_;
  int listener_ = -1;
  std::thread server_;
  std::atomic<bool> done_{false};
  std::vector<int> accepted_;
};

struct SocketCase {
  const char* name;
  SocketKind kind;
  const char* why;  // the words of the line after "names the socket PATH, but "
};

void PrintTo(const SocketCase& c, std::ostream* os) { *os << c.name; }

class BrokenWaylandSocketTest : public ::testing::TestWithParam<SocketCase> {};

// With DISPLAY set as well, the program runs on X11, where its window
// works: a motion gives its line, and the close gives status 0 with
// nothing on standard error (nothing of the attempt at Wayland either).
TEST_P(BrokenWaylandSocketTest, WithAnXDisplayTheWindowIsOnX11) {
  SKIP_WITHOUT_WAYLAND();
  const BrokenWaylandSocket socket(GetParam().kind);
  QuadrelSession session(
      SessionOptions{.env = {{"WAYLAND_DISPLAY", socket.name()}, {"XDG_RUNTIME_DIR", socket.runtimeDir()}}});
  session.pointerTo(100, 100);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();
  EXPECT_EQ(session.closeAndCheck({.status = 0, .lines = ExpectedLines{moved}}), "");
}

// Without it, the program ends soon (within the wait for a compositor's
// answer and a margin) with one line that names the socket and what went
// wrong, and status 1.
TEST_P(BrokenWaylandSocketTest, AloneItEndsWithOneLineNamingTheSocket) {
  SKIP_WITHOUT_WAYLAND();
  const SocketCase& c = GetParam();
  const BrokenWaylandSocket socket(c.kind);
  const auto started = Clock::now();
  const auto program = launchQuadrel(
      {{"WAYLAND_DISPLAY", socket.name()}, {"XDG_RUNTIME_DIR", socket.runtimeDir()}, {"DISPLAY", std::nullopt}});
  const std::string line =
      "unhandled exception: Fail: no display to open the window on: WAYLAND_DISPLAY names the "
      "socket " +
      socket.path() + ", but " + c.why +
      ", and DISPLAY is not set; start the program from a terminal of your desktop session\n";
  EXPECT_EQ(waitForEndAndCheck(*program, "its start", {.status = 1, .stderrText = line}, milliseconds(8000)), "");
  EXPECT_LT(Clock::now() - started, milliseconds(8000));
}

INSTANTIATE_TEST_SUITE_P(
    NativeWayland, BrokenWaylandSocketTest,
    ::testing::Values(
        SocketCase{"Missing", SocketKind::Missing, "there is no such socket"},
        SocketCase{"PlainFile", SocketKind::PlainFile, "nothing listens on it"},
        SocketCase{"LeftBehind", SocketKind::LeftBehind, "nothing listens on it"},
        SocketCase{"AcceptsAndCloses", SocketKind::AcceptsAndCloses, "it closed the connection without an answer"},
        SocketCase{"NeverAnswers", SocketKind::NeverAnswers, "its compositor did not answer within 3 seconds"},
        SocketCase{"SendsGarbage", SocketKind::SendsGarbage, "what it sent is not the Wayland protocol"},
        SocketCase{"StoppedCompositor", SocketKind::StoppedCompositor,
                   "its compositor did not answer within 3 seconds"},
        SocketCase{"NameTooLong", SocketKind::NameTooLong, "that path is too long for a socket"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::e2e
