#include "bridge/glfw-input.hpp"

#include "threads/callback-worker.hpp"
#include "threads/failure.hpp"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <string>

namespace quadrel::bridge {
namespace {

// Slot i of exportHandlers belongs to export index i.
constexpr bool indicesAreSlots() {
  for (std::size_t slot = 0; slot < exportIndices.size(); ++slot)
    if (exportIndices[slot] != static_cast<std::int32_t>(slot)) return false;
  return true;
}
static_assert(indicesAreSlots(), "exportIndices lists the export indices 0, 1, ... in slot order");

// The addresses of an entry point's export index and two arguments, which
// live in the entry point's own frame for as long as its call lasts.
struct ArgumentBlock {
  const std::int32_t* exportIndex;
  const std::int32_t* first;
  const std::int32_t* second;
};

void dispatchExport(const ArgumentBlock* block);

}  // namespace
}  // namespace quadrel::bridge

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
  const ExportHandlers& handlers = exportHandlers();
  const std::int32_t index = *block.exportIndex;
  if (index < 0 || index >= static_cast<std::int32_t>(handlers.size())) throw threads::Fail("undefined export");
  const ExportHandler& handler = handlers[static_cast<std::size_t>(index)];
  if (!handler) throw threads::Fail("undefined export");
  // Put in the slot by pointer/wiring.cpp: installPointerHandlers: a call of
  // pointer/handlers.cpp: moveHandler (slot 0) or clickHandler (slot 1).
  handler(*block.first, *block.second);
}

[[noreturn]] void reportHandlerFailure(const std::string& description) {
  threads::writeToStandardError("a call from the window library into the application logic failed\n");
  threads::failAtTopLevel(description);
}

// Runs the handler that the block names on the callback worker and returns
// when it has finished; a failure ends the process.
void dispatchExport(const ArgumentBlock* block) {
  // threads/callback-worker.cpp: runOnCallbackWorker runs the job on the
  // callback worker and returns when it has finished.
  auto job = [block] { runHandler(*block); };
  // The handler's exception arrives as an exception_ptr, so it does not unwind through the C entry
  // points and the window library's frames.
  const std::exception_ptr failure = threads::runOnCallbackWorker(job);
  if (failure) reportHandlerFailure(threads::describeFailure(failure));
}

ExportHandlers everySlotUndefined() {
  ExportHandlers slots;
  slots.fill(undefinedExport);
  return slots;
}

}  // namespace

ExportHandlers& exportHandlers() {
  static ExportHandlers handlers = everySlotUndefined();
  return handlers;
}

std::int32_t truncateCoordinate(double value) {
  using limits = std::numeric_limits<std::int32_t>;
  // Every value strictly between these two truncates into the range, and
  // the conversion itself truncates toward zero.
  constexpr double belowLowest = static_cast<double>(limits::min()) - 1.0;
  constexpr double aboveHighest = static_cast<double>(limits::max()) + 1.0;
  if (value > belowLowest && value < aboveHighest) return static_cast<std::int32_t>(value);
  if (std::isnan(value)) return 0;
  return value < 0.0 ? limits::min() : limits::max();
}

}  // namespace quadrel::bridge
