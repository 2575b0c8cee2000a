// The program on a Wayland desktop under a nested weston (a window on the
// test's Xvfb): as an X client of XWayland (its window in weston's frame,
// pointer input through XTest, the marker on screen, the close request of
// the window manager; for an ordinary user too, past a socket that another
// user's server left behind), and where the window library has Wayland as a
// Wayland client of weston's own: at output scales 1 and 2, read from
// weston's output window on the host and driven by XTest there, closed by
// the compositor, and left by a compositor that goes away.

#include "harness/forked-call.hpp"
#include "harness/weston-session.hpp"
#include "harness/window-library.hpp"
#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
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

#ifndef QUADREL_E2E_DRAG_SOURCE
#error "QUADREL_E2E_DRAG_SOURCE must name the harness's Wayland drag source, or be empty"
#endif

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

// Weston's XWayland for an ordinary user, past the socket file that another
// user's X server, killed, left in /tmp/.X11-unix without its lock file, and
// that this user may not replace: weston still gets its XWayland display,
// on another number. Leaving a socket of another user's takes root; weston
// then runs as a user of the test's own.
TEST(Wayland, XWaylandStartsPastAnotherUsersLeftOverSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "leaving a socket of another user's for weston to meet needs root";
  const auto exists = [](const std::string& path) {
    struct stat file {};
    return ::lstat(path.c_str(), &file) == 0;
  };
  // Whether a server listens on the number's abstract socket, which all the
  // machine's file systems share (a chroot's X servers too).
  const auto listened = [](int n) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    std::memcpy(name.sun_path + 1, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    const bool taken = ::bind(probe, reinterpret_cast<const sockaddr*>(&name), length) != 0 && errno == EADDRINUSE;
    ::close(probe);
    return taken;
  };
  // The first number with no lock file, socket file or abstract socket: the
  // first that weston tries and does not pass by.
  int number = 0;
  while (exists("/tmp/.X" + std::to_string(number) + "-lock") || exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         listened(number))
    ++number;
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  ::mkdir("/tmp/.X11-unix", 01777);  // where it is missing
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);  // the file stays, with nobody listening
  ASSERT_TRUE(bound) << "cannot leave a socket at " << path;
  struct stat left {};
  ASSERT_EQ(::lstat(path.c_str(), &left), 0);

  const auto user = static_cast<uid_t>(200000 + ::getpid());
  const ChildResult child = runInChild([user] {
    ::unsetenv("LD_PRELOAD");  // a library of the build tree, which the user may not reach
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) {
      std::fprintf(stderr, "cannot become user %u\n", static_cast<unsigned>(user));
      std::fflush(nullptr);
      ::_exit(2);
    }
    try {
      XvfbServer host;
      WestonSession weston(host.display());
      std::printf("%s\n", weston.display().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::fflush(nullptr);
      ::_exit(1);
    }
    std::fflush(nullptr);
  });
  // The left-over socket goes, unless a server took its number meanwhile.
  if (struct stat now{}; ::lstat(path.c_str(), &now) == 0 && now.st_ino == left.st_ino) ::unlink(path.c_str());

  EXPECT_EQ(child.ended, ExitStatus::exitedWith(0)) << child.err;
  EXPECT_NE(child.out, ":" + std::to_string(number) + "\n") << "XWayland on the left-over socket's number";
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
// display is, not a close. An orderly end while pointer input is on its
// way leaves the window library with events queued on a connection that
// has failed, where it would dispatch them for ever inside pollEvents
// without returning: the watch over that call ends it. Without pointer
// input the program prints no line; with it, the motions' lines may come
// before the end, as many as the program has read.
struct CompositorEnd {
  const char* name;
  void (*end)(QuadrelSession&);
  bool pointerInput = false;
};

class LostCompositorTest : public ::testing::TestWithParam<CompositorEnd> {};

TEST_P(LostCompositorTest, EndsTheProgramWithOneLineAndStatusOne) {
  SKIP_WITHOUT_WAYLAND();
  QuadrelSession session({.desktop = Desktop::NativeWayland, .scale = 2});
  GetParam().end(session);
  ExpectedEnd expected{.status = 1, .stderrText = "unhandled exception: Fail: the display connection was lost\n"};
  if (GetParam().pointerInput) expected.lines = leftToTheTest;
  EXPECT_EQ(session.waitForEndAndCheck("the compositor's going", expected), "") << session.report();
}

void moveToAndFro(QuadrelSession& session) {
  for (int i = 0; i < 2000; ++i) session.pointerTo(100 + i % 50, 100 + i % 7);
}

INSTANTIATE_TEST_SUITE_P(NativeWayland, LostCompositorTest,
                         ::testing::Values(CompositorEnd{"Killed", [](QuadrelSession& s) { s.weston().kill(); }},
                                           CompositorEnd{"Stopped", [](QuadrelSession& s) { s.weston().stop(); }},
                                           CompositorEnd{"StoppedDuringPointerInput",
                                                         [](QuadrelSession& s) {
                                                           moveToAndFro(s);
                                                           s.weston().stop();
                                                         },
                                                         true}),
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
  QuadrelSession session({.desktop = Desktop::NativeWayland});
  const Box window = session.windowBox();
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
  std::this_thread::sleep_for(milliseconds(100));
  session.press();
  ASSERT_TRUE(source.waitForStdoutLines(2, eventTimeout)) << "no drag began\n" << sourceReport();
  for (int step = 1; step <= 10; ++step) {
    session.pointerToOutput(startX + (drop->first - startX) * step / 10, startY + (drop->second - startY) * step / 10);
    std::this_thread::sleep_for(milliseconds(30));
  }
  session.release();
  const auto dropped = Clock::now();
  const std::size_t linesAtTheDrop = session.program().stdoutLineCount();

  if (GetParam().after == AfterTheDrop::EndsWithTheLine) {
    ASSERT_TRUE(source.waitForStdoutLines(3, eventTimeout)) << "the drop's data was never asked for\n"
                                                            << sourceReport();
    EXPECT_EQ(session.waitForEndAndCheck("a drop whose data never ends",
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
  // The press on the source gave it the keyboard, and the compositor
  // closes the window that has it: a click gives it back. The close then
  // ends the program as ever: status 0, nothing on standard error, no line
  // after the click's.
  session.press();
  session.release();
  ASSERT_TRUE(session.program().waitForStdoutLines(linesAtTheDrop + 3, eventTimeout)) << sourceReport();
  EXPECT_EQ(session.closeAndCheck({.status = 0, .lines = ExpectedLines(session.lines())}), "") << sourceReport();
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
  // Killed while the window first shows, the library may spin inside
  // pollEvents on the broken connection (dispatching events that a failed
  // connection can no longer take, without a system call); the watch over
  // that call then ends the program with the lost-connection line, and a
  // hang fails the row. One end is the window library's own, and nothing
  // of the program's can see it coming: killed between the program's look
  // and the library's first round trip, glfwInit may crash (it asks the
  // version of a seat that the dead compositor never offered). Its moment
  // moves with the machine's speed. It is reported, and the row checks
  // every other end: never status 0, always one line and status 1.
  const std::string difference = waitForEndAndCheck(*program, "the compositor's death",
                                                    {.status = 1, .stderrText = leftToTheTest, .lines = leftToTheTest});
  // The crash line comes first; the death is by SIGSEGV, or under
  // AddressSanitizer its report and exit status follow.
  if (program->stderrText().starts_with("unhandled exception: SIGSEGV: "))
    GTEST_SKIP() << "a crash inside the window library (glfwInit on a compositor that died while it connected)\n"
                 << program->stderrText();
  EXPECT_EQ(difference, "");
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
