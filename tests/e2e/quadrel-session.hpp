#pragma once
// QuadrelSession: the program under test, running on a private Xvfb:
// start-up with the pointer parked outside the window, the window found and
// placed, and the window-relative pointer and screen operations that tests
// are written in.

#include "child-process.hpp"
#include "expected-lines.hpp"
#include "image.hpp"
#include "timeouts.hpp"
#include "window-manager.hpp"
#include "window-settings.hpp"
#include "x-display.hpp"
#include "xvfb-server.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quadrel::harness {

// The program to test: $QUADREL_BINARY if set, else the one of this build.
std::string quadrelBinary();

// The program with its standard streams collected; the environment is the
// test's own with the given changes.
std::unique_ptr<ChildProcess> launchQuadrel(std::vector<EnvChange> env);

// A standard stream that the end check does not compare: it goes to a pipe
// or a file of the test's, or the test knows only part of it, and checks
// what it knows itself.
struct LeftToTheTest {};
inline constexpr LeftToTheTest leftToTheTest{};

// How the program should end: its exit status, the whole of its standard
// error and its lines on standard output. Left out (or given as {}), the
// streams are expected empty.
struct ExpectedEnd {
  int status = 0;
  std::variant<std::string, LeftToTheTest> stderrText = std::string();
  std::variant<ExpectedLines, LeftToTheTest> lines = ExpectedLines();
};

// The one end check of the tests: waits up to `timeout` for `program` to
// end after `cause` (what should end it, such as "WM_DELETE_WINDOW"; it
// names the cause in the message), kills it if it does not, waits for the
// end of its output and compares how it ended with `expected`. Returns ""
// when everything agrees, else what differs (for the lines, their counts
// and the first line that differs), then its output (standard output by
// its line count alone when it is long).
std::string waitForEndAndCheck(ChildProcess& program, const std::string& cause, const ExpectedEnd& expected,
                               milliseconds timeout = exitTimeout);

struct SessionOptions {
  // Where the window is moved once it is up: away from the screen's corner,
  // so pointer positions left of and above it exist.
  int windowX = 200;
  int windowY = 150;
  // The program to run, if not quadrelBinary() (e.g. a copy that another
  // user may run).
  std::string program = {};
  // The program's command-line arguments.
  std::vector<std::string> arguments = {};
  // Words put in front of the program's path, e.g. {"strace", "-o", file}.
  std::vector<std::string> wrapper = {};
  // On top of DISPLAY (set to the private server) and WAYLAND_DISPLAY (unset).
  std::vector<EnvChange> env = {};
  // Descriptors of the test that the program gets in place of its own.
  std::vector<PassedFd> passedFds = {};
  // A window manager (openbox) running before the program starts, as on a
  // desktop: the window library looks for one only at start-up.
  bool windowManager = false;
};

class QuadrelSession {
 public:
  // Starts Xvfb, parks the pointer, starts the program, waits for its window,
  // moves it, and waits until it shows a steady picture. Throws
  // std::runtime_error with the program's output if any step fails.
  explicit QuadrelSession(SessionOptions options = {});
  ~QuadrelSession();

  XvfbServer& server() { return *server_; }
  XDisplay& x() { return *x_; }
  ChildProcess& program() { return *program_; }
  WindowId window() const { return window_; }
  const SessionOptions& options() const { return options_; }
  // Where the window's content is on the screen now: (windowX, windowY) of
  // the options, unless a window manager put it elsewhere. Throws if the
  // window has gone.
  XDisplay::Point windowOrigin();

  // Pointer, in window coordinates (origin at the content's top-left,
  // wherever the window is at the moment).
  void pointerTo(int x, int y);
  void press(Button button = Button::Left);
  void release(Button button = Button::Left);
  // The parking spot (the far corner of the screen), outside the window.
  void parkPointer();

  // Waits until standard output holds `count` lines; false on timeout.
  bool waitForLines(std::size_t count, milliseconds timeout = eventTimeout);
  std::vector<std::string> lines() const { return program_->stdoutLines(); }

  // The window's content now; throws if it cannot be read.
  Image screenshot();
  // Screenshots until `ready` holds for one or the time is up; returns the
  // last one either way, for the test's own checks.
  Image waitForScreen(const std::function<bool(const Image&)>& ready, milliseconds timeout = screenTimeout);
  // Waits until two screenshots in a row agree and are not all black (the
  // program has presented frames and nothing changes).
  Image waitForSteadyScreen(milliseconds timeout = screenTimeout);

  // How a test ends a session: sends WM_DELETE_WINDOW and checks the end
  // (waitForEndAndCheck): "" when the program ended as `expected`, else
  // what differs, with its output and display. For example
  //   EXPECT_EQ(session.closeAndCheck({.status = 0, .lines = expected}), "");
  std::string closeAndCheck(const ExpectedEnd& expected, milliseconds timeout = exitTimeout);
  // The same for a program that ends by itself, after `cause` ("its window
  // was destroyed"): nothing is sent.
  std::string waitForEndAndCheck(const std::string& cause, const ExpectedEnd& expected,
                                 milliseconds timeout = exitTimeout);

  // Closes the test's own connection to the server, sending what it has
  // queued, so that only the program sees the display go; x() and every
  // pointer or screen operation are unusable after.
  void disconnect() { x_.reset(); }

  // Output and state for failure messages.
  std::string report() const;

 private:
  SessionOptions options_;
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<XDisplay> x_;
  std::unique_ptr<WindowManager> windowManager_;
  std::unique_ptr<ChildProcess> program_;
  WindowId window_ = 0;
};

// When the running test has failed, keeps `image` as `<name>.ppm` in the
// test framework's temporary directory and says where.
void keepScreenshotOnFailure(const Image& image, const std::string& name);

// A pointer line as the program prints it, for expected sequences.
inline const std::string moved = "mouse moved";
inline const std::string clicked = "mouse clicked";
inline const std::string released = "mouse released";

}  // namespace quadrel::harness
