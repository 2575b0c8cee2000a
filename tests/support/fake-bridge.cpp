/*
 * Stands in for the window and drawing bridges by turning calls into text records and handing back
 * results that a test set beforehand. A bridge function formats its arguments with the helpers in
 * the unnamed namespace, passes the text to `record`, and then reads its result from the one
 * shared `Bridge`. Because `record` runs the `onCall` hook before that read, a hook can change the
 * result of the very call it sees. Settings, counters and hooks stay in the shared state until
 * `reset()`, so a test resets first and sets its results afterwards.
 */
#include "tests/support/fake-bridge.hpp"

#include "bridge/gles3-export.hpp"
#include "bridge/glfw-export.hpp"
#include "bridge/renderer-threads.hpp"
#include "bridge/wayland-probe.hpp"
#include "bridge/window-allocator.hpp"
#include "bridge/window-watch.hpp"
#include "bridge/x11-guard.hpp"
#include "scene/draw-layers.hpp"
#include "scene/shaders.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace fake {
namespace {

// Built on first use, so it is ready even for code that runs while other files' globals are still
// being set up.
Bridge& state() {
  static Bridge fake;
  return fake;
}

// Only the address counts: it gives a handle that is not null and that no other object shares. The
// value is never read.
int windowToken;

std::string windowName(GLFWwindow* w) { return w == window() ? "window" : "other window"; }

// An if chain, not a switch: the constants get their values further down, so they cannot be case
// labels here. A hint without a name is recorded as its decimal number, so the record still tells
// which one was passed.
std::string hintName(std::int32_t hint) {
  if (hint == SAMPLES) return "SAMPLES";
  if (hint == DEPRECATED) return "DEPRECATED";
  if (hint == RESIZABLE) return "RESIZABLE";
  if (hint == CONTEXT_VERSION_MAJOR) return "CONTEXT_VERSION_MAJOR";
  return std::to_string(hint);
}

std::string platformName(std::int32_t platform) {
  if (platform == PLATFORM_WAYLAND) return "WAYLAND";
  if (platform == PLATFORM_X11) return "X11";
  return std::to_string(platform);
}

std::string stringHintName(std::int32_t hint) {
  if (hint == X11_INSTANCE_NAME) return "X11_INSTANCE_NAME";
  if (hint == X11_CLASS_NAME) return "X11_CLASS_NAME";
  return std::to_string(hint);
}

// Serves buffer usages, draw modes and shader types alike, which works because the six values
// differ. The kind of argument is not checked: a usage of 4 would read TRIANGLES.
std::string enumName(std::int32_t value) {
  if (value == STATIC_DRAW) return "STATIC_DRAW";
  if (value == DYNAMIC_DRAW) return "DYNAMIC_DRAW";
  if (value == TRIANGLES) return "TRIANGLES";
  if (value == TRIANGLE_FAN) return "TRIANGLE_FAN";
  if (value == VERTEX_SHADER) return "VERTEX_SHADER";
  if (value == FRAGMENT_SHADER) return "FRAGMENT_SHADER";
  return std::to_string(value);
}

// Compares the text, not the pointer, so a copy of a source is recognised too. The record then
// holds a short name instead of a whole shader.
std::string sourceName(const char* text) {
  using namespace quadrel::scene;
  if (std::strcmp(text, gridVertexShaderSource) == 0) return "grid vertex source";
  if (std::strcmp(text, gridFragmentShaderSource) == 0) return "grid fragment source";
  if (std::strcmp(text, markerVertexShaderSource) == 0) return "marker vertex source";
  if (std::strcmp(text, markerFragmentShaderSource) == 0) return "marker fragment source";
  return "other source";
}

// %g drops trailing zeros and keeps six significant digits: 1.0f gives "1" and 0.1f gives "0.1".
// Expected records have to be written in that form.
std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// Joins the parts as name(a, b), or gives the bare name when there are none: "viewport", "500",
// "500" becomes viewport(500, 500). Numbers must go through `str` or `number` first, since += with
// an integer appends a single character: 65 would add "A".
template <class... Parts>
std::string call(std::string_view name, const Parts&... parts) {
  std::string entry(name);
  if constexpr (sizeof...(parts) > 0) {
    entry += '(';
    bool first = true;
    ((entry += (first ? "" : ", "), entry += parts, first = false), ...);
    entry += ')';
  }
  return entry;
}

std::string str(std::int64_t value) { return std::to_string(value); }

// Buffers, shaders and programs share one counter, so the seventh object made after `reset()` is 7
// whatever its kind. A test that picks a `brokenShader` therefore depends on the order in which
// everything is created.
std::uint32_t newName() { return state().nextName++; }

// Copies what fits and always ends it with a zero byte: "error" into a buffer of 4 gives "err".
void writeLog(const std::string& log, char* buffer, std::int32_t size) {
  // Without this a size of 0 would turn size - 1 into a huge unsigned length, and there is no room
  // for the zero byte either.
  if (size <= 0) return;
  const std::size_t n = std::min(log.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, log.data(), n);
  buffer[n] = '\0';
}

}  // namespace

Bridge& bridge() { return state(); }

// Assigns into the same object, so references from `bridge()` stay valid while their contents
// return to the defaults and numbering restarts at 1. Don't call it from inside `onCall` or
// `closeFlag`: it would replace the function that is running.
void reset() { state() = Bridge{}; }

GLFWwindow* window() { return reinterpret_cast<GLFWwindow*>(&windowToken); }

// The entry is in the list before the hook runs, so a hook can look at `calls` and find it last. A
// hook that records something itself is entered again for that record and has to stop on its own.
void record(const std::string& entry) {
  Bridge& fake = state();
  fake.calls.push_back(entry);
  // A death test runs the code in a child process whose `calls` the parent cannot see, so standard
  // error is how the order of calls gets out.
  if (fake.echo) std::fprintf(stderr, "%s\n", entry.c_str());
  if (fake.onCall) fake.onCall(entry);
}

std::vector<std::string> withoutQueries(const std::vector<std::string>& calls) {
  std::vector<std::string> kept;
  for (const std::string& c : calls)
    if (c.empty() || c.front() != '?') kept.push_back(c);
  return kept;
}

// Each layer binds its buffer before its attribute pointers, because OpenGL ties a pointer to the
// buffer bound at that moment. A marker vertex is 2 + 3 floats, hence the stride of 5, and the
// second attribute starts after two four-byte floats, at 8.
std::vector<std::string> drawStepCalls(std::uint32_t gridBuffer, std::uint32_t gridProgram, std::uint32_t markerBuffer,
                                       std::uint32_t markerProgram, std::int32_t markerVertexCount) {
  return {
      "clearColor(1, 1, 1, 1)",
      "clear",
      "bindBuffer(" + str(gridBuffer) + ")",
      "vertexAttribPointer(0, 2, 2, 0)",
      "enableVertexAttribArray(0)",
      "useProgram(" + str(gridProgram) + ")",
      "drawArrays(TRIANGLES, 0, 468)",
      "bindBuffer(" + str(markerBuffer) + ")",
      "vertexAttribPointer(0, 2, 5, 0)",
      "enableVertexAttribArray(0)",
      "vertexAttribPointer(1, 3, 5, 8)",
      "enableVertexAttribArray(1)",
      "useProgram(" + str(markerProgram) + ")",
      "drawArrays(TRIANGLES, 0, " + str(markerVertexCount) + ")",
  };
}

}  // namespace fake

using fake::record;

extern "C" {

// A const at namespace scope is private to its file unless declared extern earlier, so the
// headers' declarations are what let other files link to these.
const std::int32_t SAMPLES = 0x0002100D;
const std::int32_t DEPRECATED = 0x00020005;
const std::int32_t CONTEXT_VERSION_MAJOR = 0x00022002;
const std::int32_t RESIZABLE = 0x00020003;
const std::int32_t GLFW_FFI_FALSE = 0;
const std::int32_t PLATFORM_WAYLAND = 0x00060003;
const std::int32_t PLATFORM_X11 = 0x00060004;
const std::int32_t X11_INSTANCE_NAME = 0x00024002;
const std::int32_t X11_CLASS_NAME = 0x00024001;

const std::int32_t MOUSE_PRESSED = 1;
const std::int32_t LEFT_MOUSE_BUTTON = 0;
const std::int32_t MOUSE_RELEASED = 0;

const std::int32_t DYNAMIC_DRAW = 0x88E8;
const std::int32_t STATIC_DRAW = 0x88E4;
const std::int32_t TRIANGLE_FAN = 6;
const std::int32_t TRIANGLES = 4;
const std::int32_t FRAGMENT_SHADER = 0x8B30;
const std::int32_t VERTEX_SHADER = 0x8B31;

std::int32_t platformSupported(std::int32_t platform) {
  record(fake::call("?platformSupported", fake::platformName(platform)));
  const fake::Bridge& f = fake::bridge();
  return (platform == PLATFORM_WAYLAND && f.waylandSupported) || (platform == PLATFORM_X11 && f.x11Supported) ? 1 : 0;
}

void platformHint(std::int32_t platform) { record(fake::call("platformHint", fake::platformName(platform))); }

void withoutDecorationLibrary() { record("withoutDecorationLibrary"); }

void guardWindowLibraryMemory() { record("guardWindowLibraryMemory"); }

std::int32_t init() {
  record("init");
  return fake::bridge().initResult;
}

std::int32_t getPlatform() {
  record("?getPlatform");
  return fake::bridge().platform;
}

// Opens no socket and never waits: the path and the timeout only appear in the record.
std::int32_t probeWaylandCompositor(const char* socketPath, std::int32_t timeoutMilliseconds) {
  record(fake::call("?probeWaylandCompositor", std::string(socketPath), fake::str(timeoutMilliseconds)));
  return fake::bridge().waylandProbeError;
}

std::int32_t waylandDisplayError() {
  record("?waylandDisplayError");
  return fake::bridge().displayError;
}

void setDisplayLostHandler() { record("setDisplayLostHandler"); }

void setXErrorHandler() { record("setXErrorHandler"); }

void dropUnusedEvents() { record("dropUnusedEvents"); }

void windowHint(std::int32_t hint, std::int32_t value) {
  record(fake::call("windowHint", fake::hintName(hint), fake::str(value)));
}

void windowHintString(std::int32_t hint, const char* value) {
  record(fake::call("windowHintString", fake::stringHintName(hint), std::string(value)));
}

void waylandAppIdHint(const char* appId) { record(fake::call("waylandAppIdHint", std::string(appId))); }

// The call is recorded even when it fails. `windowFails` sets no error text; a test that wants a
// reason sets `errorText` as well.
GLFWwindow* createWindow(std::int32_t width, std::int32_t height, const char* title) {
  record(fake::call("createWindow", fake::str(width), fake::str(height), std::string(title)));
  return fake::bridge().windowFails ? nullptr : fake::window();
}

void setWindowIcon(GLFWwindow* window) { record(fake::call("setWindowIcon", fake::windowName(window))); }

void getFramebufferSize(GLFWwindow* window, std::int32_t* width, std::int32_t* height) {
  record(fake::call("?getFramebufferSize", fake::windowName(window)));
  *width = fake::bridge().framebufferSize.width;
  *height = fake::bridge().framebufferSize.height;
}

void setFramebufferSizeCallback(GLFWwindow* window) {
  record(fake::call("setFramebufferSizeCallback", fake::windowName(window)));
}

// With 640x480 and 800x600 reported, the first two takes return 1 with those sizes in that order,
// and the third returns 0 and leaves width and height untouched.
std::int32_t takeFramebufferSize(std::int32_t* width, std::int32_t* height) {
  record("?takeFramebufferSize");
  std::vector<fake::Size>& sizes = fake::bridge().reportedSizes;
  if (sizes.empty()) return 0;
  *width = sizes.front().width;
  *height = sizes.front().height;
  sizes.erase(sizes.begin());
  return 1;
}

void terminate() { record("terminate"); }

void makeContextCurrent(GLFWwindow* window) { record(fake::call("makeContextCurrent", fake::windowName(window))); }

std::int32_t windowShouldClose(GLFWwindow* window) {
  record(fake::call("windowShouldClose", fake::windowName(window)));
  fake::Bridge& f = fake::bridge();
  // Passes the count from before the increment: with n < 1 ? 0 : 1 the first test gives 0 and the
  // second 1, which lets one frame through. The default gives 0 each time, so a loop that waits
  // for this flag needs a `closeFlag` from the test.
  return f.closeFlag(f.closeTests++);
}

// Delivers no events. A test that wants something to happen during polling can do it in `onCall`,
// when this record arrives.
void pollEvents() { record("pollEvents"); }

void swapBuffers(GLFWwindow* window) { record(fake::call("swapBuffers", fake::windowName(window))); }

void setMouseMoveCallback(GLFWwindow* window) { record(fake::call("setMouseMoveCallback", fake::windowName(window))); }

void setMouseClickCallback(GLFWwindow* window) {
  record(fake::call("setMouseClickCallback", fake::windowName(window)));
}

// Unlike GLFW, reading the error does not clear it: the same text comes back until the test
// changes it. Without a text the result is 0 and the description is set to null.
std::int32_t getError(const char** description) {
  record("?getError");
  const char* text = fake::bridge().errorText;
  if (description != nullptr) *description = text;
  return text != nullptr ? 0x00010008 : 0;
}

std::int32_t loadGlad() {
  record("loadGlad");
  return fake::bridge().loadResult;
}

// Names no entry point: the failures here stand for a context whose
// version cannot be read.
const char* missingGlEntryPoint() { return nullptr; }

void viewport(std::int32_t width, std::int32_t height) {
  record(fake::call("viewport", fake::str(width), fake::str(height)));
}

void clearColor(float red, float green, float blue, float alpha) {
  record(fake::call("clearColor", fake::number(red), fake::number(green), fake::number(blue), fake::number(alpha)));
}

void clear() { record("clear"); }

std::uint32_t createBuffer() {
  const std::uint32_t name = fake::newName();
  record("createBuffer -> " + fake::str(name));
  return name;
}

void bindBuffer(std::uint32_t buffer) { record(fake::call("bindBuffer", fake::str(buffer))); }

void bufferData(const float* data, std::int32_t count, std::int32_t usage) {
  // Stored before the record, so a hook on bufferData finds this pointer last in `uploads`. The
  // floats are not copied: they can be read only while the caller's array lives.
  fake::bridge().uploads.push_back(data);
  record(fake::call("bufferData", fake::str(count), fake::enumName(usage)));
}

std::uint32_t createShader(std::int32_t type) {
  const std::uint32_t name = fake::newName();
  record(fake::call("createShader", fake::enumName(type)) + " -> " + fake::str(name));
  return name;
}

void shaderSource(std::uint32_t shader, const char* text) {
  record(fake::call("shaderSource", fake::str(shader), fake::sourceName(text)));
}

void compileShader(std::uint32_t shader) { record(fake::call("compileShader", fake::str(shader))); }

void deleteShader(std::uint32_t shader) { record(fake::call("deleteShader", fake::str(shader))); }

void vertexAttribPointer(std::uint32_t index, std::int32_t size, std::int32_t stride, std::int32_t offset) {
  record(fake::call("vertexAttribPointer", fake::str(index), fake::str(size), fake::str(stride), fake::str(offset)));
}

void enableVertexAttribArray(std::uint32_t index) { record(fake::call("enableVertexAttribArray", fake::str(index))); }

std::uint32_t createProgram() {
  const std::uint32_t name = fake::newName();
  record("createProgram -> " + fake::str(name));
  return name;
}

void attachShader(std::uint32_t program, std::uint32_t shader) {
  record(fake::call("attachShader", fake::str(program), fake::str(shader)));
}

void linkProgram(std::uint32_t program) { record(fake::call("linkProgram", fake::str(program))); }

void useProgram(std::uint32_t program) { record(fake::call("useProgram", fake::str(program))); }

void deleteProgram(std::uint32_t program) { record(fake::call("deleteProgram", fake::str(program))); }

void drawArrays(std::int32_t mode, std::int32_t first, std::int32_t count) {
  record(fake::call("drawArrays", fake::enumName(mode), fake::str(first), fake::str(count)));
}

// Every uniform gets location 0, so uniform4f records don't tell uniforms apart; the name appears
// only here.
std::int32_t getUniformLocation(std::uint32_t program, const char* name) {
  record(fake::call("getUniformLocation", fake::str(program), std::string(name)));
  return 0;
}

void uniform4f(std::int32_t location, float x, float y, float z, float w) {
  record(
      fake::call("uniform4f", fake::str(location), fake::number(x), fake::number(y), fake::number(z), fake::number(w)));
}

std::int32_t shaderCompileStatus(std::uint32_t shader) {
  record(fake::call("?shaderCompileStatus", fake::str(shader)));
  // The default `brokenShader` of 0 matches no created shader, since numbering starts at 1, so
  // everything compiles unless a test picks a number.
  return shader == fake::bridge().brokenShader ? 0 : 1;
}

void shaderInfoLog(std::uint32_t shader, char* buffer, std::int32_t size) {
  record(fake::call("?shaderInfoLog", fake::str(shader)));
  // Other shaders get an empty log. `infoLog` is shared with programInfoLog, so a broken shader
  // and a broken program in one test report the same text.
  fake::writeLog(shader == fake::bridge().brokenShader ? fake::bridge().infoLog : "", buffer, size);
}

std::int32_t programLinkStatus(std::uint32_t program) {
  record(fake::call("?programLinkStatus", fake::str(program)));
  return program == fake::bridge().brokenProgram ? 0 : 1;
}

void programInfoLog(std::uint32_t program, char* buffer, std::int32_t size) {
  record(fake::call("?programInfoLog", fake::str(program)));
  fake::writeLog(program == fake::bridge().brokenProgram ? fake::bridge().infoLog : "", buffer, size);
}

}  // extern "C"

// The slots live inside the shared state, so a test can call what the wiring stored there.
// `reset()` empties them, and the wiring has to run again after it.
quadrel::bridge::ExportHandlers& quadrel::bridge::exportHandlers() { return fake::bridge().handlers; }

// No renderer here to leave room for; nothing to record either, since the
// program calls it before the run, where no test watches the calls.
void quadrel::bridge::leaveRoomForTheRenderersThreads() {}
