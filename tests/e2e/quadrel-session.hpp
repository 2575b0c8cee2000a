#pragma once
// QuadrelSession: the program under test on a desktop of its own, one of
// four (Desktop): a private Xvfb, the same with a window manager, XWayland
// under a nested weston, or a Wayland client of that weston. Start-up with
// the pointer parked outside the window, the window found (and, on a bare
// X server, placed), the window-relative pointer and screen operations that
// tests are written in, and the one end check, which a session also makes
// by default when the test has made none.

#include "harness/child-process.hpp"
#include "harness/image.hpp"
#include "harness/timeouts.hpp"
#include "harness/weston-session.hpp"
#include "harness/window-settings.hpp"
#include "harness/x-display.hpp"
#include "harness/xvfb-server.hpp"
#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/window-manager.hpp"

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

// The desktop that a session runs the program on. Every one has a private
// Xvfb (server()); the Wayland ones run weston as a window on it.
enum class Desktop {
  Xvfb,           // the program's X server, nothing else on it
  Openbox,        // the same with a window manager (openbox) started first
  XWayland,       // an X client of the XWayland of a nested weston
  NativeWayland,  // a Wayland client of a nested weston (needs GLFW 3.4)
};
std::string describe(Desktop desktop);

// The weston module by which a session on native Wayland closes the window
// as a desktop does (harness/weston-close-module.c); empty where the build
// has none (no libweston headers), and closeAndCheck cannot close there.
std::string westonCloseModule();

// A standard stream of the program.
enum class StandardStream { output, error };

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
  // On top of the desktop's own: DISPLAY set to the program's X server and
  // WAYLAND_DISPLAY unset, or on native Wayland WAYLAND_DISPLAY,
  // XDG_RUNTIME_DIR and XDG_SESSION_TYPE set to weston's and DISPLAY unset.
  std::vector<EnvChange> env = {};
  // Descriptors of the test that the program gets in place of its own. A
  // standard stream passed so is left to the test by the default end check.
  std::vector<PassedFd> passedFds = {};
  // A window manager (openbox) running before the program starts, as on a
  // desktop: the window library looks for one only at start-up.
  // The same as desktop = Desktop::Openbox.
  bool windowManager = false;
  Desktop desktop = Desktop::Xvfb;
  // Native Wayland: the scale of weston's output (2 as a HiDPI screen).
  int scale = 1;
};

class QuadrelSession {
 public:
  // The output of weston on native Wayland, in its logical pixels: room
  // beside the window on every side, so that a drag can leave it.
  static constexpr ScreenSize westonOutput{640, 640};

  // Starts the desktop, parks the pointer, starts the program, waits for
  // its window, moves it (on Xvfb alone, and with openbox as the manager
  // allows), and waits until it shows a steady picture. Throws
  // std::runtime_error with the program's output if any step fails.
  explicit QuadrelSession(SessionOptions options = {});
  // Unless the test has checked the end itself (closeAndCheck,
  // waitForEndAndCheck) or left it to itself (leaveTheEndToTheTest), checks
  // the expected end by default: the close gives status 0, nothing on
  // standard error and no line after those printed before it (a stream
  // that the test took, by passedFds or leaveToTheTest, is not compared); a
  // program that has ended before, without a close, is reported however it
  // ended. A difference fails the running test (a non-fatal failure). Then
  // ends what still runs.
  ~QuadrelSession();

  QuadrelSession(const QuadrelSession&) = delete;
  QuadrelSession& operator=(const QuadrelSession&) = delete;

  // The Xvfb of the session: the program's X server on Xvfb and with
  // openbox, the host of weston's window on the Wayland desktops.
  XvfbServer& server() { return *server_; }
  // The X display the test acts on: the program's (Xvfb's, XWayland's), or
  // on native Wayland the host, which shows weston's output and whose
  // pointer XTest moves.
  XDisplay& x() { return *x_; }
  ChildProcess& program() { return *program_; }
  // The program's X window; 0 on native Wayland, where it has none.
  WindowId window() const { return window_; }
  const SessionOptions& options() const { return options_; }
  Desktop desktop() const { return options_.desktop; }
  // Weston, on the Wayland desktops; throws std::logic_error on the others.
  WestonSession& weston();
  // Where the window's content is on the screen now, on x(): (windowX,
  // windowY) of the options on a bare Xvfb, else where the window manager
  // or compositor put it (on native Wayland in the host's device pixels).
  // Throws if the window has gone.
  XDisplay::Point windowOrigin();

  // Pointer, in window coordinates (origin at the content's top-left,
  // wherever the window is at the moment).
  void pointerTo(int x, int y);
  // Native Wayland: the pointer at a point of weston's output, in its
  // (device) pixels, as outputImage() shows it: on another client's window.
  void pointerToOutput(int x, int y);
  void press(Button button = Button::Left);
  void release(Button button = Button::Left);
  // The parking spot (the far corner of the screen), outside the window.
  void parkPointer();

  // The test's part in the end: a stream that it reads or checks itself
  // (e.g. a trace on standard error), left out of the default end check.
  void leaveToTheTest(StandardStream stream);
  // The test ends the program its own way (a signal) and checks that end
  // itself: the session checks nothing at its end, and kills what still
  // runs.
  void leaveTheEndToTheTest() { endTaken_ = true; }
  // Whether the test has checked the end or left it to itself.
  bool endTaken() const { return endTaken_; }

  // Waits until standard output holds `count` lines; false on timeout.
  bool waitForLines(std::size_t count, milliseconds timeout = eventTimeout);
  std::vector<std::string> lines() const { return program_->stdoutLines(); }

  // The window's content now, in the window's own (logical) pixels; throws
  // if it cannot be read.
  Image screenshot();
  // Screenshots until `ready` holds for one or the time is up; returns the
  // last one either way, for the test's own checks.
  Image waitForScreen(const std::function<bool(const Image&)>& ready, milliseconds timeout = screenTimeout);
  // Waits until two screenshots in a row agree and are not all black (the
  // program has presented frames and nothing changes).
  Image waitForSteadyScreen(milliseconds timeout = screenTimeout);

  // Native Wayland: weston's output in the host's (device) pixels, the
  // window's box on it, the window's content in device pixels, and the
  // content until `mismatch` finds nothing or the time is up (the last
  // mismatch either way, empty when it agreed).
  Image outputImage();
  Box windowBox() const { return box_; }
  Image content();
  std::string waitForContent(const std::function<std::string(const Image&)>& mismatch,
                             milliseconds timeout = screenTimeout);
  // The output's scale (1 on the X desktops).
  int scale() const { return options_.desktop == Desktop::NativeWayland ? options_.scale : 1; }

  // How a test ends a session: the desktop's close (WM_DELETE_WINDOW; on
  // native Wayland the compositor's close of the focused window), and the
  // end check (waitForEndAndCheck): "" when the program ended as
  // `expected`, else what differs, with its output and display. For example
  //   EXPECT_EQ(session.closeAndCheck({.status = 0, .lines = expected}), "");
  // Throws std::runtime_error on native Wayland without westonCloseModule().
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
  void startOnX();
  void startOnWayland();
  void launch(std::vector<EnvChange> env);
  XDisplay::Point outputOrigin();
  std::string closeName() const;
  std::string programPath() const;
  std::string where() const;
  std::string checkTheEndByDefault();

  SessionOptions options_;
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<WestonSession> weston_;
  std::unique_ptr<XDisplay> x_;
  std::unique_ptr<WindowManager> windowManager_;
  std::unique_ptr<ChildProcess> program_;
  WindowId window_ = 0;
  Box box_;                // native Wayland: the window on weston's output, device pixels
  bool endTaken_ = false;  // checked, or left to the test
  bool outputLeft_ = false;
  bool errorLeft_ = false;
};

// `content` in the window's own (logical) pixels at `scale`: one sample
// from the middle of each scale × scale block.
Image logicalPixels(const Image& content, int scale);

// When the running test has failed, keeps `image` as `<name>.ppm` in the
// test framework's temporary directory and says where.
void keepScreenshotOnFailure(const Image& image, const std::string& name);

// A pointer line as the program prints it, for expected sequences.
inline const std::string moved = "mouse moved";
inline const std::string clicked = "mouse clicked";
inline const std::string released = "mouse released";

}  // namespace quadrel::harness
