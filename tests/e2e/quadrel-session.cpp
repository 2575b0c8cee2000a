// QuadrelSession: start-up, window placement, window-relative input, screen and output waits, the end check.
#include "quadrel-session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#ifndef QUADREL_E2E_DEFAULT_BINARY
#error "QUADREL_E2E_DEFAULT_BINARY must name the program under test"
#endif

namespace quadrel::harness {
namespace {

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
  std::string text;
  const ExitStatus wanted = ExitStatus::exitedWith(expected.status);
  if (status != wanted) text += status.describe() + " instead of " + wanted.describe() + "\n";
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

std::string waitForEndAndCheck(ChildProcess& program, const std::string& cause, const ExpectedEnd& expected,
                               milliseconds timeout) {
  std::string text;
  const std::optional<ExitStatus> status = program.waitForExit(timeout);
  if (!status) {
    program.kill();
    text = "still running " + std::to_string(timeout.count()) + " ms after " + cause + " (killed)\n";
  }
  if (!program.waitForOutputEnd(timeout)) text += "its output went on after its end\n";
  if (text.empty()) text = differences(program, *status, expected);
  if (text.empty()) return "";

  const std::string out = program.stdoutText();
  const std::size_t lines = countLines(out);
  if (lines <= shownLines) text += "standard output:\n" + out;
  else text += "standard output: " + std::to_string(lines) + " lines\n";
  return text + "standard error:\n" + program.stderrText();
}

std::string quadrelBinary() {
  const char* fromEnvironment = std::getenv("QUADREL_BINARY");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return QUADREL_E2E_DEFAULT_BINARY;
}

std::unique_ptr<ChildProcess> launchQuadrel(std::vector<EnvChange> env) {
  LaunchOptions options;
  options.program = quadrelBinary();
  options.env = std::move(env);
  return std::make_unique<ChildProcess>(options);
}

QuadrelSession::QuadrelSession(SessionOptions options) : options_(std::move(options)) {
  server_ = std::make_unique<XvfbServer>();
  x_ = std::make_unique<XDisplay>(server_->display());
  // Before the window exists, so that it never reports an entering pointer.
  parkPointer();
  if (options_.windowManager) {
    windowManager_ = std::make_unique<WindowManager>(server_->display());
    if (!windowManager_->waitUntilRunning(*x_, startTimeout))
      throw std::runtime_error("the window manager did not start\n" + windowManager_->report());
  }

  LaunchOptions launch;
  launch.program = options_.program.empty() ? quadrelBinary() : options_.program;
  launch.args = options_.arguments;
  launch.wrapper = options_.wrapper;
  launch.env = {{"DISPLAY", server_->display()}, {"WAYLAND_DISPLAY", std::nullopt}};
  launch.env.insert(launch.env.end(), options_.env.begin(), options_.env.end());
  launch.passedFds = options_.passedFds;
  program_ = std::make_unique<ChildProcess>(launch);

  const auto deadline = Clock::now() + startTimeout;
  while (Clock::now() < deadline && program_->running()) {
    if (auto window = x_->findWindow(windowTitle)) {
      window_ = *window;
      break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (window_ == 0) {
    const auto status = program_->waitForExit(milliseconds(0));
    if (status) program_->waitForOutputEnd(milliseconds(2000));
    throw std::runtime_error("no window titled \"" + std::string(windowTitle) + "\"; the program " +
                             (status ? "ended with " + status->describe() : "is still running") + "\n" + report());
  }

  if (windowManager_ && !windowManager_->waitUntilManaged(*x_, window_, startTimeout))
    throw std::runtime_error("the window manager never framed the window\n" + report());
  x_->moveWindow(window_, options_.windowX, options_.windowY);
  const auto placed = x_->geometry(window_);
  if (!placed) throw std::runtime_error("the window went away\n" + report());
  // Without a window manager the window is where it was asked to be; a
  // window manager that framed it may have placed it otherwise.
  const bool framed = x_->parent(window_) != x_->root();
  if (!framed && (placed->x != options_.windowX || placed->y != options_.windowY))
    throw std::runtime_error("the window did not move to its test position\n" + report());
  waitForSteadyScreen(startTimeout);
}

QuadrelSession::~QuadrelSession() {
  program_.reset();  // killed if still running, before its display goes
  windowManager_.reset();
  x_.reset();
  server_.reset();
}

XDisplay::Point QuadrelSession::windowOrigin() {
  const auto g = x_->geometry(window_);
  if (!g) throw std::runtime_error("the window has gone\n" + report());
  return {g->x, g->y};
}

void QuadrelSession::pointerTo(int x, int y) {
  const XDisplay::Point origin = windowOrigin();
  x_->movePointer(origin.x + x, origin.y + y);
}
void QuadrelSession::press(Button button) { x_->pressButton(button); }
void QuadrelSession::release(Button button) { x_->releaseButton(button); }
void QuadrelSession::parkPointer() { harness::parkPointer(*x_); }

bool QuadrelSession::waitForLines(std::size_t count, milliseconds timeout) {
  return program_->waitForStdoutLines(count, timeout);
}

Image QuadrelSession::screenshot() {
  auto image = x_->capture(window_);
  if (!image) throw std::runtime_error("cannot read the window's content\n" + report());
  return *std::move(image);
}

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
        const bool steady = previous && *previous == image && !allBlack(image);
        previous = image;
        return steady;
      },
      timeout);
}

std::string QuadrelSession::closeAndCheck(const ExpectedEnd& expected, milliseconds timeout) {
  x_->sendDeleteWindow(window_);
  return waitForEndAndCheck("WM_DELETE_WINDOW", expected, timeout);
}

std::string QuadrelSession::waitForEndAndCheck(const std::string& cause, const ExpectedEnd& expected,
                                               milliseconds timeout) {
  const std::string difference = harness::waitForEndAndCheck(*program_, cause, expected, timeout);
  if (difference.empty()) return "";
  return difference + "program: " + quadrelBinary() + " on display " + server_->display() + "\n";
}

std::string QuadrelSession::report() const {
  std::string text = "program: " + quadrelBinary() + " on display " + server_->display() + "\n";
  text += "standard output:\n" + program_->stdoutText();
  text += "standard error:\n" + program_->stderrText();
  if (windowManager_) text += windowManager_->report();
  return text;
}

void keepScreenshotOnFailure(const Image& image, const std::string& name) {
  if (!::testing::Test::HasFailure()) return;
  const std::string path = ::testing::TempDir() + name + ".ppm";
  image.savePpm(path);
  std::cout << "the screenshot is in " << path << "\n";
}

}  // namespace quadrel::harness
