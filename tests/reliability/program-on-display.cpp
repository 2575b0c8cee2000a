/*
 * Brings up a private X server, a connection to it and then the program; construction ends only
 * when the window has been found, moved and seen to show a steady picture. pointerTo and
 * closeAndWait work through that same connection, so they need it still open, while report does
 * without it. A start that fails throws with the report as its message.
 */
#include "program-on-display.hpp"

#include <stdexcept>
#include <thread>

namespace quadrel::reliability {

ProgramOnDisplay::ProgramOnDisplay(const Launch& launch) {
  server_ = std::make_unique<XvfbServer>();
  x_ = std::make_unique<XDisplay>(server_->display());
  x_->movePointer(x_->screenWidth() - 1, x_->screenHeight() - 1);

  LaunchOptions options;
  options.program = launch.wrapper.empty() ? quadrelBinary() : launch.wrapper.front();
  if (!launch.wrapper.empty()) {
    // With {"strace", "-o", file} the process started is strace, and its arguments are -o, file
    // and the binary's path.
    options.args.assign(launch.wrapper.begin() + 1, launch.wrapper.end());
    options.args.push_back(quadrelBinary());
  }
  options.env = {{"DISPLAY", server_->display()}, {"WAYLAND_DISPLAY", std::nullopt}};
  options.env.insert(options.env.end(), launch.env.begin(), launch.env.end());
  options.passedFds = launch.passedFds;
  program_ = std::make_unique<ChildProcess>(options);

  const std::optional<WindowId> found = [&]() -> std::optional<WindowId> {
    const auto deadline = Clock::now() + startTimeout;
    while (Clock::now() < deadline && program_->running()) {
      if (auto window = x_->findWindow(windowTitle)) return window;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return std::nullopt;
  }();
  if (!found) {
    // A program that has ended may have output not yet collected; this wait gets its last words
    // into the report.
    if (!program_->running()) program_->waitForOutputEnd(milliseconds(2000));
    throw std::runtime_error("the program showed no window\n" + report());
  }
  window_ = *found;
  x_->moveWindow(window_, windowLeft, windowTop);

  // Two equal screenshots in a row, white inside the first cell: frames are
  // being presented, so the frame loop runs and the pointer callbacks are in.
  std::optional<Image> previous;
  const auto deadline = Clock::now() + startTimeout;
  for (;;) {
    std::optional<Image> shot = x_->capture(window_);
    // The first pass has nothing to compare with, and a failed capture empties previous, so two
    // good captures in a row are needed.
    const bool steady = shot && previous && *shot == *previous && brightness(shot->at(6, 6)) > 200;
    if (steady) break;
    if (Clock::now() >= deadline || !program_->running())
      throw std::runtime_error("the window never showed a steady picture\n" + report());
    previous = std::move(shot);
    std::this_thread::sleep_for(milliseconds(10));
  }
}

ProgramOnDisplay::~ProgramOnDisplay() {
  program_.reset();  // killed if still running, before its display goes
  x_.reset();
  server_.reset();
}

void ProgramOnDisplay::pointerTo(int x, int y) { x_->movePointer(windowLeft + x, windowTop + y); }

std::optional<ExitStatus> ProgramOnDisplay::closeAndWait(milliseconds timeout) {
  x_->sendDeleteWindow(window_);
  auto status = program_->waitForExit(timeout);
  if (!status) program_->kill();
  // Output is collected after a kill too, and status stays empty then; both waits take the full
  // timeout, so the call can last about twice as long.
  program_->waitForOutputEnd(timeout);
  return status;
}

std::string ProgramOnDisplay::report() const {
  std::string text = "program: " + quadrelBinary() + " on display " + server_->display() + "\n";
  text += "standard output:\n" + program_->stdoutText();
  text += "standard error:\n" + program_->stderrText();
  return text;
}

}  // namespace quadrel::reliability
