#pragma once
// Pointer input from the window library into the application logic.
//
// The window library calls mouseMoveCallback / mouseClickCallback inside
// pollEvents. They call the exported entry points, which hand their
// arguments to the dispatcher inside glfw-input.cpp (dispatchExport). It
// runs the handler in the matching slot of exportHandlers on the runtime's
// callback worker (threads/callback-worker.hpp: runOnCallbackWorker) and
// returns when the handler is done; the thread that called pollEvents stays
// suspended meanwhile. A failing handler ends the process with status 1:
// the dispatcher's diagnostic line, then the top-level failure handler.
//
// The bridge fills no slot itself: the slots are filled at run time, on the
// callback set-up thread, by pointer/wiring.cpp (installPointerHandlers),
// before each callback is registered. HACKING.md follows one event along
// the whole road.

#include <array>
#include <cstdint>
#include <functional>

struct GLFWwindow;

extern "C" {

// Button and action numbers as the window library reports them.
extern const std::int32_t MOUSE_PRESSED;
extern const std::int32_t LEFT_MOUSE_BUTTON;
extern const std::int32_t MOUSE_RELEASED;

// The callbacks handed to the window library; the application never calls them.
void mouseMoveCallback(GLFWwindow* window, double x, double y);
void mouseClickCallback(GLFWwindow* window, int button, int action, int mods);

// Installers, one call of the window library each.
void setMouseMoveCallback(GLFWwindow* window);
void setMouseClickCallback(GLFWwindow* window);

// The exported entry points, with export indices moveExportIndex and
// clickExportIndex (bridge/README.md: these names).
void ormetMouseMoveCallback(std::int32_t x, std::int32_t y);
void ormetMouseClickCallback(std::int32_t button, std::int32_t action);

}  // extern "C"

namespace quadrel::bridge {

using ExportHandler = std::function<void(std::int32_t, std::int32_t)>;

// The export index of each entry point: the slot of exportHandlers that its
// calls dispatch to, and that pointer/wiring.cpp fills with its handler.
inline constexpr std::int32_t moveExportIndex = 0;   // ormetMouseMoveCallback
inline constexpr std::int32_t clickExportIndex = 1;  // ormetMouseClickCallback

// Every export index, one per entry point, in slot order: the one table
// that the handler slots' count follows.
inline constexpr std::array exportIndices{moveExportIndex, clickExportIndex};

// The handler slots behind the entry points, indexed by export index.
// Each starts out with a handler that fails with "undefined export".
using ExportHandlers = std::array<ExportHandler, exportIndices.size()>;
ExportHandlers& exportHandlers();

// Converts a cursor coordinate to the integer the handlers receive:
// truncation toward zero, saturated to the 32-bit range, NaN as 0.
std::int32_t truncateCoordinate(double value);

}  // namespace quadrel::bridge
