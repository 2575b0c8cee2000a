#pragma once
// A recording stand-in for the bridges (window, drawing, and the pointer
// input's installers and handler slots), linked instead of the real ones.
// Every bridge call is written to `calls` in order, with its arguments;
// calls that only ask for results (compile and link status, logs, the
// window library's error) start with '?'.
//
// It defines every bridge function that the scene, the pointer path and
// the program call, and its users link no real bridge: a new bridge
// function needs its stand-in in fake-bridge.cpp too, or those tests fail
// to link with its name (tests/support/CMakeLists.txt).

#include "bridge/glfw-input.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace fake {

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Bridge {
  std::vector<std::string> calls;

  // Results the fake hands back.
  std::int32_t initResult = 1;
  bool windowFails = false;
  const char* errorText = nullptr;  // what getError describes
  std::int32_t loadResult = 1;
  std::uint32_t brokenShader = 0;   // this shader does not compile
  std::uint32_t brokenProgram = 0;  // this program does not link
  std::string infoLog;              // the log of the broken object
  // The close flag for the n-th windowShouldClose, counted from 0.
  std::function<std::int32_t(int)> closeFlag = [](int) { return 0; };
  // The window systems the library has, the one that getPlatform names,
  // and what waylandDisplayError gives.
  bool waylandSupported = true;
  bool x11Supported = true;
  std::int32_t platform = 0x00060004;  // PLATFORM_X11
  std::int32_t displayError = 0;
  // What probeWaylandCompositor gives: 0, the compositor answered, or the
  // errno value of what went wrong.
  std::int32_t waylandProbeError = 0;
  // What getFramebufferSize gives, and the sizes that takeFramebufferSize
  // hands out, one a take, until none is left.
  Size framebufferSize{500, 500};
  std::vector<Size> reportedSizes;

  // Runs after a call has been recorded, with its record.
  std::function<void(const std::string&)> onCall;
  // Writes every record to standard error as well, one a line.
  bool echo = false;

  // What bufferData was given, in order.
  std::vector<const float*> uploads;

  // exportHandlers(): the slots that the pointer wiring fills, empty until then.
  quadrel::bridge::ExportHandlers handlers;

  std::uint32_t nextName = 1;
  int closeTests = 0;
};

// The one fake, fresh after reset().
Bridge& bridge();
void reset();

// The window handle that the fake's createWindow returns; records name it "window".
GLFWwindow* window();

// Adds a record of the test's own to the call list, like a bridge call.
void record(const std::string& entry);

// The calls without the queries.
std::vector<std::string> withoutQueries(const std::vector<std::string>& calls);

// The calls of one draw step, for layers with these names.
std::vector<std::string> drawStepCalls(std::uint32_t gridBuffer, std::uint32_t gridProgram, std::uint32_t markerBuffer,
                                       std::uint32_t markerProgram, std::int32_t markerVertexCount);

}  // namespace fake
