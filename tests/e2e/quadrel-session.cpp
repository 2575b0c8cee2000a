// QuadrelSession: a desktop, start-up, window placement, window-relative input, screen and output waits, the end check.
#include "tests/e2e/quadrel-session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#ifndef QUADREL_E2E_DEFAULT_BINARY
#error "QUADREL_E2E_DEFAULT_BINARY must name the program under test"
#endif
#ifndef QUADREL_E2E_WESTON_CLOSE_MODULE
#error "QUADREL_E2E_WESTON_CLOSE_MODULE must name weston's close module, or be empty"
#endif

namespace quadrel::harness {
namespace {

// Used to tell a window that has not been drawn yet. An image without pixels counts as black too,
// as nothing in the loops refutes it.
bool allBlack(const Image& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.at(x, y) != Rgb{}) return false;
  return true;
}

// Standard output longer than this is told by its line count alone in an
// end check's message; the difference says where it departs.
constexpr std::size_t shownLines = 40;

// What differs between how `program` ended, with `status`, and `expected`;
// "" when nothing does.
std::string differences(const ChildProcess& program, ExitStatus status, const ExpectedEnd& expected) {
  // Differences add up, one after another, so that a wrong status does not hide a wrong stream.
  std::string text;
  const ExitStatus wanted = ExitStatus::exitedWith(expected.status);
  if (status != wanted) text += status.describe() + " instead of " + wanted.describe() + "\n";
  // A stream left to the test holds the variant's other alternative, so get_if gives null and the
  // stream is not compared.
  if (const auto* err = std::get_if<std::string>(&expected.stderrText)) {
    const std::string got = program.stderrText();
    if (got != *err) text += "standard error is \"" + got + "\" instead of \"" + *err + "\"\n";
  }
  if (const auto* lines = std::get_if<ExpectedLines>(&expected.lines)) {
    const std::string difference = differenceFrom(program.stdoutText(), *lines);
    if (!difference.empty()) text += "standard output: " + difference + "\n";
  }
  return text;
}

}  // namespace

// Waits for the exit first and then for the output to end, since output can still be in the pipes
// when the process has gone. Each wait gets the whole timeout, so a failing call can take twice as
// long. Status and streams are compared only if both waits succeeded.
std::string waitForEndAndCheck(ChildProcess& program, const std::string& cause, const ExpectedEnd& expected,
                               milliseconds timeout) {
  std::string text;
  const std::optional<ExitStatus> status = program.waitForExit(timeout);
  if (!status) {
    program.kill();
    text = "still running " + std::to_string(timeout.count()) + " ms after " + cause + " (killed)\n";
  }
  if (!program.waitForOutputEnd(timeout)) text += "its output went on after its end\n";
  // The text is still empty here only if the program exited in time, so the status has a value to
  // dereference.
  if (text.empty()) text = differences(program, *status, expected);
  if (text.empty()) return "";

  const std::string out = program.stdoutText();
  const std::size_t lines = countLines(out);
  // Up to 40 lines are shown in full; from 41 on only the count is given. Standard error is shown
  // in full whatever its length.
  if (lines <= shownLines) text += "standard output:\n" + out;
  else text += "standard output: " + std::to_string(lines) + " lines\n";
  return text + "standard error:\n" + program.stderrText();
}

std::string quadrelBinary() {
  const char* fromEnvironment = std::getenv("QUADREL_BINARY");
  // A variable that is set but empty counts as not set and gives the build's default.
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return QUADREL_E2E_DEFAULT_BINARY;
}

// Starts the program bare, with no desktop, window wait or default end check around it. The caller
// owns the process and has to check its end itself.
std::unique_ptr<ChildProcess> launchQuadrel(std::vector<EnvChange> env) {
  LaunchOptions options;
  options.program = quadrelBinary();
  options.env = std::move(env);
  return std::make_unique<ChildProcess>(options);
}

std::string describe(Desktop desktop) {
  switch (desktop) {
    case Desktop::Xvfb:
      return "Xvfb";
    case Desktop::Openbox:
      return "Xvfb with openbox";
    case Desktop::XWayland:
      return "XWayland under weston";
    case Desktop::NativeWayland:
      return "Wayland under weston";
  }
  return "an unknown desktop";
}

std::string westonCloseModule() { return QUADREL_E2E_WESTON_CLOSE_MODULE; }

// Openbox can be asked for by the flag or by the desktop, and the flag wins: with it set, XWayland
// becomes Openbox. Afterwards both fields agree, so later code can test either one. If start-up
// throws, the destructor's body does not run and no end is checked.
QuadrelSession::QuadrelSession(SessionOptions options) : options_(std::move(options)) {
  if (options_.windowManager) options_.desktop = Desktop::Openbox;
  options_.windowManager = options_.desktop == Desktop::Openbox;
  for (const PassedFd& fd : options_.passedFds) {
    // A test that passes its own descriptor as the program's standard output or error takes that
    // stream over, so the default end check must not judge it.
    if (fd.child == STDOUT_FILENO) outputLeft_ = true;
    if (fd.child == STDERR_FILENO) errorLeft_ = true;
  }
  if (options_.desktop == Desktop::NativeWayland) startOnWayland();
  else startOnX();
}

// The test's own environment changes go into the list after those of the desktop.
void QuadrelSession::launch(std::vector<EnvChange> env) {
  LaunchOptions launch;
  launch.program = programPath();
  launch.args = options_.arguments;
  launch.wrapper = options_.wrapper;
  launch.env = std::move(env);
  launch.env.insert(launch.env.end(), options_.env.begin(), options_.env.end());
  launch.passedFds = options_.passedFds;
  program_ = std::make_unique<ChildProcess>(launch);
}

// The order matters: the server, then weston on it if wanted, the connection, the window manager,
// and the program last, so that everything the window meets is already there when it opens.
void QuadrelSession::startOnX() {
  server_ = std::make_unique<XvfbServer>();
  std::string display = server_->display();
  // From here on `display` is the nested XWayland; the connection, the input and the program all
  // use it and not the outer server.
  if (options_.desktop == Desktop::XWayland) {
    weston_ = std::make_unique<WestonSession>(server_->display());
    display = weston_->display();
  }
  x_ = std::make_unique<XDisplay>(display);
  // Before the window exists, so that it never reports an entering pointer.
  parkPointer();
  if (options_.desktop == Desktop::Openbox) {
    windowManager_ = std::make_unique<WindowManager>(display);
    // The session's report() cannot be used for this failure, because it reads program_, which
    // launch() has not set yet.
    if (!windowManager_->waitUntilRunning(*x_, startTimeout))
      throw std::runtime_error("the window manager did not start\n" + windowManager_->report());
  }
  launch({{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}});

  const auto deadline = Clock::now() + startTimeout;
  // The loop also ends when the program does, so a failed start is told at once and not after the
  // whole timeout.
  while (Clock::now() < deadline && program_->running()) {
    if (auto window = x_->findWindow(windowTitle)) {
      window_ = *window;
      break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  // Zero is no valid X window id, so it stands for not found. The zero timeout only asks whether
  // the program has ended; if it has, its remaining output is awaited so that the report is
  // complete.
  if (window_ == 0) {
    const auto status = program_->waitForExit(milliseconds(0));
    if (status) program_->waitForOutputEnd(milliseconds(2000));
    throw std::runtime_error("no window titled \"" + std::string(windowTitle) + "\"; the program " +
                             (status ? "ended with " + status->describe() : "is still running") + "\n" + report());
  }

  // The move below has to wait for the frame, as framing may place the window anew and undo an
  // earlier move.
  if (windowManager_ && !windowManager_->waitUntilManaged(*x_, window_, startTimeout))
    throw std::runtime_error("the window manager never framed the window\n" + report());
  // Weston places the windows of its XWayland itself.
  if (options_.desktop != Desktop::XWayland) {
    x_->moveWindow(window_, options_.windowX, options_.windowY);
    const auto placed = x_->geometry(window_);
    if (!placed) throw std::runtime_error("the window went away\n" + report());
    // Without a window manager the window is where it was asked to be; a
    // window manager that framed it may have placed it otherwise.
    const bool framed = x_->parent(window_) != x_->root();
    if (!framed && (placed->x != options_.windowX || placed->y != options_.windowY))
      throw std::runtime_error("the window did not move to its test position\n" + report());
  }
  // The picture and a possible timeout are ignored here: this only gives the window time to be
  // drawn, and a test's own screen checks decide what is right.
  waitForSteadyScreen(startTimeout);
}

namespace {

// The box of the program's window on weston's output, in the output's
// (device) pixels, found by its white background, which nothing else there
// has. Rows and columns with many white pixels belong to it; the pointer's
// sprite has too few.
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
  // Gives the first index that has enough white pixels, or the size of the list if none has.
  const auto first = [](const std::vector<int>& counts) {
    return static_cast<int>(std::find_if(counts.begin(), counts.end(), [](int n) { return n >= enough; }) -
                            counts.begin());
  };
  // Gives one past the last such index: with indices 3 to 7 of 10 qualifying, the reverse search
  // stops after 2 steps and 10 - 2 = 8, so the width is 8 - 3 = 5.
  const auto last = [](const std::vector<int>& counts) {
    return static_cast<int>(counts.rend() -
                            std::find_if(counts.rbegin(), counts.rend(), [](int n) { return n >= enough; }));
  };
  const Box box{first(columns), first(rows), last(columns), last(rows)};
  // With no qualifying row or column, first is the list's size and last is 0, so the extent is
  // negative and means no window.
  if (box.width() <= 0 || box.height() <= 0) return std::nullopt;
  return box;
}

// The box's right and bottom are exclusive, and the box must lie within the image.
Image crop(const Image& image, const Box& box) {
  Image part(box.width(), box.height());
  for (int y = 0; y < box.height(); ++y)
    for (int x = 0; x < box.width(); ++x) part.set(x, y, image.at(box.left + x, box.top + y));
  return part;
}

}  // namespace

// Takes one device pixel from the middle of each scale × scale block: at scale 2, logical (3, 0)
// comes from device (7, 1). At scale 1 it is a plain copy. The scale must be at least 1; a
// remainder at the right or bottom edge is dropped.
Image logicalPixels(const Image& content, int scale) {
  Image image(content.width() / scale, content.height() / scale);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.set(x, y, content.at(x * scale + scale / 2, y * scale + scale / 2));
  return image;
}

void QuadrelSession::startOnWayland() {
  const int scale = options_.scale;
  server_ = std::make_unique<XvfbServer>(ScreenSize{westonOutput.width * scale + 20, westonOutput.height * scale + 20});
  weston_ = std::make_unique<WestonSession>(
      server_->display(),
      WestonOptions{.output = westonOutput, .scale = scale, .xwayland = false, .closeModule = westonCloseModule()});
  // The connection goes to the outer X server, because weston runs here without XWayland. Input
  // and pictures therefore pass through weston's output window, and window_ stays unused on this
  // desktop.
  x_ = std::make_unique<XDisplay>(server_->display());
  launch({{"WAYLAND_DISPLAY", weston_->socket()},
          {"XDG_RUNTIME_DIR", weston_->runtimeDir()},
          {"XDG_SESSION_TYPE", "wayland"},
          {"DISPLAY", std::nullopt}});

  // The window at its full size on the output, drawn (the white
  // background), and two pictures in a row alike.
  const auto deadline = Clock::now() + startTimeout;
  std::optional<Image> previous;
  std::string last = "no window on the output";
  while (Clock::now() < deadline && program_->running()) {
    const Image image = outputImage();
    if (const auto box = findWindowOnOutput(image)) {
      // The box is in device pixels, so at scale 2 each side must be twice windowSize.
      const bool full = box->width() == windowSize * scale && box->height() == windowSize * scale;
      if (full && previous && *previous == image) {
        // content() and windowOrigin() rely on this box for the rest of the session, so the window
        // must stay where it is on the output.
        box_ = *box;
        return;
      }
      // Kept for the failure message, to tell a window that was never seen from one that was seen
      // but did not reach its full size or a steady picture.
      last = "the window covers " + describe(*box) + " of the output";
    }
    previous = image;
    std::this_thread::sleep_for(milliseconds(20));
  }
  const auto status = program_->waitForExit(milliseconds(0));
  if (status) program_->waitForOutputEnd(milliseconds(2000));
  keepScreenshotOnFailure(outputImage(), "quadrel-wayland-output");
  throw std::runtime_error(last + "; the program " +
                           (status ? "ended with " + status->describe() : std::string("is still running")) + "\n" +
                           report());
}

QuadrelSession::~QuadrelSession() {
  // An exception on its way out has failed the test already; the program
  // is in whatever state it left it.
  if (!endTaken_ && std::uncaught_exceptions() == 0) {
    std::string difference;
    // An exception that left the destructor would end the whole test run, so it becomes part of
    // the failure text.
    try {
      difference = checkTheEndByDefault();
    } catch (const std::exception& e) {
      difference = std::string("the end could not be checked: ") + e.what() + "\n";
    }
    if (!difference.empty())
      ADD_FAILURE() << "the session's end, checked by default (the test checked none; expected: status 0, nothing "
                       "on standard error, no line after the close):\n"
                    << difference;
  }
  program_.reset();  // killed if still running, before its display goes
  // Clients go before what they are connected to: the window manager and the connection before
  // weston, whose XWayland they may be using, and weston before the server that shows its output.
  windowManager_.reset();
  x_.reset();
  weston_.reset();
  server_.reset();
}

// Takes what the program has printed so far as the expected output, so only later lines count as a
// difference: after 3 lines, a fourth one following the close fails the check. Streams left to the
// test are not compared.
std::string QuadrelSession::checkTheEndByDefault() {
  ExpectedEnd expected;
  if (outputLeft_) expected.lines = leftToTheTest;
  if (errorLeft_) expected.stderrText = leftToTheTest;
  // Ended already, by itself: nothing had asked it to.
  if (const auto status = program_->waitForExit(milliseconds(0))) {
    program_->waitForOutputEnd(exitTimeout);
    if (!outputLeft_) expected.lines = ExpectedLines(program_->stdoutLines());
    const std::string difference = harness::waitForEndAndCheck(*program_, "its end", expected);
    // A difference already contains the output, so only the place is added; without one, report()
    // supplies both.
    return "the program ended before the test did, with " + status->describe() + ", and nothing had closed it\n" +
           (difference.empty() ? report() : difference + where());
  }
  if (!x_) return "the test closed its display connection and checked no end\n" + report();
  // No close on native Wayland without the close module: what it printed
  // while it runs, then it is killed.
  if (options_.desktop == Desktop::NativeWayland && westonCloseModule().empty()) {
    const std::string err = program_->stderrText();
    if (errorLeft_ || err.empty()) return "";
    return "standard error is \"" + err +
           "\" instead of \"\" (the program still runs: no close without the "
           "close module)\n" +
           report();
  }
  // The lines printed so far, and none after the close.
  if (!outputLeft_) expected.lines = ExpectedLines(program_->stdoutLines());
  return closeAndCheck(expected);
}

// Asking for weston on a desktop without it is a mistake in the test, hence a logic_error. The
// helpers that use the output window get this check through here.
WestonSession& QuadrelSession::weston() {
  if (!weston_) throw std::logic_error("a session on " + describe(options_.desktop) + " has no weston");
  return *weston_;
}

// This changes only the default check at the session's end; closeAndCheck() and
// waitForEndAndCheck() go by the expectation they are given.
void QuadrelSession::leaveToTheTest(StandardStream stream) {
  (stream == StandardStream::output ? outputLeft_ : errorLeft_) = true;
}

XDisplay::Point QuadrelSession::outputOrigin() {
  const auto output = x_->geometry(weston().outputWindow());
  if (!output) throw std::runtime_error("weston's output window has gone\n" + report());
  return {output->x, output->y};
}

// Asked afresh on each call, because a window manager or weston may have placed the window
// elsewhere than requested. On native Wayland the server knows only weston's output window, so the
// box found at start-up is added to its position.
XDisplay::Point QuadrelSession::windowOrigin() {
  if (options_.desktop == Desktop::NativeWayland) {
    const XDisplay::Point output = outputOrigin();
    return {output.x + box_.left, output.y + box_.top};
  }
  const auto g = x_->geometry(window_);
  if (!g) throw std::runtime_error("the window has gone\n" + report());
  return {g->x, g->y};
}

// Coordinates are logical and relative to the window, and may lie outside it: at scale 2, x = 250
// is 500 device pixels right of the origin, and x = -7 is 14 left of it.
void QuadrelSession::pointerTo(int x, int y) {
  const XDisplay::Point origin = windowOrigin();
  x_->movePointer(origin.x + x * scale(), origin.y + y * scale());
}
// Unlike pointerTo(), this takes device pixels of the output, with no scaling.
void QuadrelSession::pointerToOutput(int x, int y) {
  if (options_.desktop != Desktop::NativeWayland)
    throw std::logic_error("a session on " + describe(options_.desktop) + " shows no output of weston's");
  const XDisplay::Point origin = outputOrigin();
  x_->movePointer(origin.x + x, origin.y + y);
}
void QuadrelSession::press(Button button) { x_->pressButton(button); }
void QuadrelSession::release(Button button) { x_->releaseButton(button); }
// The qualifier is needed: within the class the plain name finds this member, not the free
// function.
void QuadrelSession::parkPointer() { harness::parkPointer(*x_); }

bool QuadrelSession::waitForLines(std::size_t count, milliseconds timeout) {
  return program_->waitForStdoutLines(count, timeout);
}

Image QuadrelSession::outputImage() {
  auto image = x_->capture(weston().outputWindow());
  if (!image) throw std::runtime_error("cannot read weston's output\n" + report());
  return *std::move(image);
}

// Device pixels of the window alone. Only startOnWayland() sets box_, so this is for native
// Wayland sessions.
Image QuadrelSession::content() { return crop(outputImage(), box_); }

std::string QuadrelSession::waitForContent(const std::function<std::string(const Image&)>& mismatch,
                                           milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string last;
  // The check comes before the deadline is looked at, so even a zero timeout examines one picture.
  // What is returned is the mismatch of the last picture, empty on success.
  do {
    last = mismatch(content());
    if (last.empty()) break;
    std::this_thread::sleep_for(milliseconds(10));
  } while (Clock::now() < deadline);
  return last;
}

// Gives logical pixels on native Wayland, so that a test can use the same coordinates at any
// scale.
Image QuadrelSession::screenshot() {
  if (options_.desktop == Desktop::NativeWayland) return logicalPixels(content(), scale());
  auto image = x_->capture(window_);
  if (!image) throw std::runtime_error("cannot read the window's content\n" + report());
  return *std::move(image);
}

// Returns the last picture whether it was ready, time ran out or the program ended, so callers
// have to check it again. `ready` is called exactly once for each picture, in order, which
// waitForSteadyScreen() relies on to compare neighbours.
Image QuadrelSession::waitForScreen(const std::function<bool(const Image&)>& ready, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Image image = screenshot();
    if (ready(image) || Clock::now() >= deadline || !program_->running()) return image;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

Image QuadrelSession::waitForSteadyScreen(milliseconds timeout) {
  std::optional<Image> previous;
  return waitForScreen(
      [&](const Image& image) {
        // Needs two equal pictures in a row, so the first can never pass. Black ones are refused
        // because two pictures of an undrawn window would also be alike.
        const bool steady = previous && *previous == image && !allBlack(image);
        previous = image;
        return steady;
      },
      timeout);
}

std::string QuadrelSession::closeName() const {
  return options_.desktop == Desktop::NativeWayland ? "the compositor's close" : "WM_DELETE_WINDOW";
}

// Only sends the request; the wait and the comparison follow in waitForEndAndCheck(). If there is
// no close module it throws before the end counts as taken.
std::string QuadrelSession::closeAndCheck(const ExpectedEnd& expected, milliseconds timeout) {
  if (options_.desktop == Desktop::NativeWayland) {
    if (westonCloseModule().empty())
      throw std::runtime_error("no close on native Wayland: the build has no weston close module");
    weston_->requestClose();
  } else {
    x_->sendDeleteWindow(window_);
  }
  return waitForEndAndCheck(closeName(), expected, timeout);
}

std::string QuadrelSession::waitForEndAndCheck(const std::string& cause, const ExpectedEnd& expected,
                                               milliseconds timeout) {
  // Set before the wait, so that a mismatch told to the test here is not reported a second time by
  // the destructor.
  endTaken_ = true;
  const std::string difference = harness::waitForEndAndCheck(*program_, cause, expected, timeout);
  if (difference.empty()) return "";
  return difference + where();
}

// The program the session runs: the one the options name, else the build's.
std::string QuadrelSession::programPath() const {
  // launch() and where() both use this, so messages name the program by the same rule that started
  // it.
  return options_.program.empty() ? quadrelBinary() : options_.program;
}

std::string QuadrelSession::where() const {
  const std::string prefix = "program: " + programPath();
  switch (options_.desktop) {
    case Desktop::Xvfb:
      return prefix + " on display " + server_->display() + "\n";
    case Desktop::Openbox:
      return prefix + " on display " + server_->display() + " with openbox\n";
    case Desktop::XWayland:
      return prefix + " on XWayland " + weston_->display() + " of weston on " + server_->display() + "\n";
    case Desktop::NativeWayland:
      return prefix + " on Wayland (" + weston_->socket() + ", scale " + std::to_string(scale()) + ") of weston on " +
             server_->display() + "\n";
  }
  return prefix + "\n";
}

// Needs the server and the program to exist, so it can be used only after launch(); the window
// manager and weston are added if the desktop has them.
std::string QuadrelSession::report() const {
  std::string text = where();
  text += "standard output:\n" + program_->stdoutText();
  text += "standard error:\n" + program_->stderrText();
  if (windowManager_) text += windowManager_->report();
  if (weston_) text += "weston's log:\n" + weston_->log();
  return text;
}

void keepScreenshotOnFailure(const Image& image, const std::string& name) {
  // Looks at failures recorded so far in the current test, so call it after the assertions on the
  // picture.
  if (!::testing::Test::HasFailure()) return;
  // The path depends on the name alone, so pictures that should be kept side by side need
  // different names.
  const std::string path = ::testing::TempDir() + name + ".ppm";
  image.savePpm(path);
  std::cout << "the screenshot is in " << path << "\n";
}

}  // namespace quadrel::harness
