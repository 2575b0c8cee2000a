/*
 * Carries mouse events from the window library to the application's handlers. A callback hands
 * 32-bit integers to an exported entry point, which packs the addresses of an export index and two
 * values into an ArgumentBlock. dispatchExport then runs the handler from the shared
 * exportHandlers table on the callback worker and waits for it. An exception from the handler
 * comes back as a value and ends the process.
 */
#include "bridge/glfw-input.hpp"

#include "threads/callback-worker.hpp"
#include "threads/failure.hpp"

#include <GLFW/glfw3.h>

#include <cmath>
#include <exception>
#include <limits>
#include <string>

extern "C" {

const std::int32_t MOUSE_PRESSED = GLFW_PRESS;
const std::int32_t LEFT_MOUSE_BUTTON = GLFW_MOUSE_BUTTON_LEFT;
const std::int32_t MOUSE_RELEASED = GLFW_RELEASE;

// Both called by the window library inside pollEvents (scene/frame-loop.cpp:
// framePass), once registered.
void mouseMoveCallback(GLFWwindow*, double x, double y) {
  ormetMouseMoveCallback(quadrel::bridge::truncateCoordinate(x), quadrel::bridge::truncateCoordinate(y));
}

void mouseClickCallback(GLFWwindow*, int button, int action, int) { ormetMouseClickCallback(button, action); }

void setMouseMoveCallback(GLFWwindow* window) { glfwSetCursorPosCallback(window, mouseMoveCallback); }

void setMouseClickCallback(GLFWwindow* window) { glfwSetMouseButtonCallback(window, mouseClickCallback); }

void ormetMouseMoveCallback(std::int32_t x, std::int32_t y) {
  const std::int32_t index = quadrel::bridge::moveExportIndex;
  // The block holds addresses of this call's own variables. They stay valid because dispatchExport
  // returns only when the handler has finished.
  const quadrel::bridge::ArgumentBlock block{&index, &x, &y};
  quadrel::bridge::dispatchExport(&block);
}

void ormetMouseClickCallback(std::int32_t button, std::int32_t action) {
  const std::int32_t index = quadrel::bridge::clickExportIndex;
  const quadrel::bridge::ArgumentBlock block{&index, &button, &action};
  quadrel::bridge::dispatchExport(&block);
}

}  // extern "C"

namespace quadrel::bridge {
namespace {

void undefinedExport(std::int32_t, std::int32_t) { throw threads::Fail("undefined export"); }

void runHandler(const ArgumentBlock& block) {
  const std::int32_t index = *block.exportIndex;
  // The sign is tested before the cast, since -1 as std::size_t would become a huge index. With
  // two slots, only 0 and 1 pass.
  if (index < 0 || index >= static_cast<std::int32_t>(exportHandlers().size())) throw threads::Fail("undefined export");
  const ExportHandler& handler = exportHandlers()[static_cast<std::size_t>(index)];
  // An emptied slot would otherwise throw std::bad_function_call; this gives it the same message
  // as a slot that was never filled.
  if (!handler) throw threads::Fail("undefined export");
  // Put in the slot by pointer/wiring.cpp: installPointerHandlers: a call of
  // pointer/handlers.cpp: moveHandler (slot 0) or clickHandler (slot 1).
  handler(*block.first, *block.second);
}

[[noreturn]] void reportHandlerFailure(const std::string& description) {
  threads::writeToStandardError("a call from the window library into the application logic failed\n");
  threads::failAtTopLevel(description);
}

}  // namespace

ExportHandlers& exportHandlers() {
  static ExportHandlers handlers{undefinedExport, undefinedExport};
  return handlers;
}

void dispatchExport(const ArgumentBlock* block) {
  // threads/callback-worker.cpp: runOnCallbackWorker runs the job on the
  // callback worker and returns when it has finished.
  auto job = [block] { runHandler(*block); };
  // The handler's exception arrives as an exception_ptr, so it does not unwind through the C entry
  // points and the window library's frames.
  const std::exception_ptr failure = threads::runOnCallbackWorker(job);
  if (failure) reportHandlerFailure(threads::describeFailure(failure));
}

std::int32_t truncateCoordinate(double value) {
  constexpr double lowest = std::numeric_limits<std::int32_t>::min();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  // NaN compares false with both bounds and would reach the cast, so it is sorted out first.
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  // Casting a double outside the 32-bit range is undefined, so the bounds are tested before it:
  // 3e9 gives 2147483647, while -2.7 becomes -2.
  if (whole <= lowest) return std::numeric_limits<std::int32_t>::min();
  if (whole >= highest) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(whole);
}

}  // namespace quadrel::bridge
