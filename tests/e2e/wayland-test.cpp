// The program on a Wayland desktop under a nested weston (a window on the
// test's Xvfb): as an X client of XWayland (its window in weston's frame,
// pointer input through XTest, the marker on screen, the close request of
// the window manager; for an ordinary user too, past a socket that another
// user's server left behind), and where the window library has Wayland as a
// Wayland client of weston's own: at output scales 1 and 2, read from
// weston's output window on the host and driven by XTest there, closed by
// the compositor, and left by a compositor that goes away.

#include "forked-call.hpp"
#include "marker-expectation.hpp"
#include "quadrel-session.hpp"
#include "weston-session.hpp"
#include "window-library.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef QUADREL_E2E_WESTON_CLOSE_MODULE
#error "QUADREL_E2E_WESTON_CLOSE_MODULE must name weston's close module, or be empty"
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
// display is, not a close.
struct CompositorEnd {
  const char* name;
  void (*end)(WestonSession&);
};

class LostCompositorTest : public ::testing::TestWithParam<CompositorEnd> {};

TEST_P(LostCompositorTest, EndsTheProgramWithOneLineAndStatusOne) {
  SKIP_WITHOUT_WAYLAND();
  NativeWaylandSession session(2);
  session.waitForWindow();
  GetParam().end(session.weston());
  EXPECT_EQ(
      waitForEndAndCheck(session.program(), "the compositor's going",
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
