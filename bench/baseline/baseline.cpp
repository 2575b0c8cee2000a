// The baseline of the end-to-end benchmark: a plain single-threaded GLFW
// program that shows the same picture as Quadrel (the same window hints and
// size, grid mesh, shaders and marker square) and prints the same line in
// each pointer callback. No lightweight threads, no bridge, no mailboxes:
// the callbacks print and upload the marker themselves, and the loop draws,
// polls and swaps.

#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>  // brings <GL/gl.h>, which <GL/glext.h> needs first

#include <GL/glext.h>

#include "geometry/window-geometry.hpp"
#include "marker/marker-layout.hpp"
#include "pointer/marker-geometry.hpp"
#include "pointer/snapping.hpp"
#include "scene/grid-mesh.hpp"
#include "scene/shaders.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

using quadrel::marker::MarkerVertex;
using quadrel::pointer::Colour;
using quadrel::scene::colourAttribute;
using quadrel::scene::GridVertex;
using quadrel::scene::positionAttribute;

// The benchmark looks for this program's window by its title, so the string has to equal the one
// given for the baseline in e2e-bench.cpp.
constexpr const char* windowTitle = "Quadrel baseline";
constexpr int windowSize = quadrel::geometry::windowSide;

struct Layer {
  GLuint buffer = 0;
  GLuint program = 0;
};

// The callbacks and the loop share one instance through the window's user pointer. The last cursor
// position is kept because a button event carries none, and the marker has to be placed for it
// too.
struct Scene {
  Layer grid;
  Layer marker;
  // Zero until the pointer first snaps to the grid; draw passes it on, so zero draws no square.
  GLsizei markerVertices = 0;
  int pointerX = 0;
  int pointerY = 0;
  quadrel::pointer::GridLinePositions gridLines = quadrel::pointer::makeGridLinePositions();
};

// Detail is dereferenced, so it may be empty but not null; an empty one drops the colon as well.
[[noreturn]] void fail(const char* what, const char* detail = "") {
  std::fprintf(stderr, "baseline: %s%s%s\n", what, *detail != '\0' ? ": " : "", detail);
  std::exit(1);
}

// Needs a current GL context. A failed compile ends the process, so a caller only gets a shader
// that compiled.
GLuint compile(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_FALSE) {
    char log[1024] = "";
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    fail("a shader does not compile", log);
  }
  return shader;
}

// The buffer is only named here; the caller binds it and gives it its data.
Layer buildLayer(const char* vertexSource, const char* fragmentSource) {
  Layer layer;
  glGenBuffers(1, &layer.buffer);
  layer.program = glCreateProgram();
  glAttachShader(layer.program, compile(GL_VERTEX_SHADER, vertexSource));
  glAttachShader(layer.program, compile(GL_FRAGMENT_SHADER, fragmentSource));
  glLinkProgram(layer.program);
  GLint ok = GL_FALSE;
  glGetProgramiv(layer.program, GL_LINK_STATUS, &ok);
  if (ok == GL_FALSE) fail("a program does not link");
  return layer;
}

// GL records the buffer bound to GL_ARRAY_BUFFER at this call, so the grid's buffer must be bound
// first; the last argument is an offset into it, not an address.
void describeGridVertices() {
  glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, sizeof(GridVertex),
                        reinterpret_cast<const void*>(offsetof(GridVertex, x)));
  glEnableVertexAttribArray(positionAttribute);
}

void describeMarkerVertices() {
  glVertexAttribPointer(positionAttribute, 2, GL_FLOAT, GL_FALSE, sizeof(MarkerVertex),
                        reinterpret_cast<const void*>(offsetof(MarkerVertex, x)));
  glEnableVertexAttribArray(positionAttribute);
  glVertexAttribPointer(colourAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(MarkerVertex),
                        reinterpret_cast<const void*>(offsetof(MarkerVertex, r)));
  glEnableVertexAttribArray(colourAttribute);
}

void buildScene(Scene& scene) {
  scene.grid = buildLayer(quadrel::scene::gridVertexShaderSource, quadrel::scene::gridFragmentShaderSource);
  glBindBuffer(GL_ARRAY_BUFFER, scene.grid.buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof quadrel::scene::gridVertices, quadrel::scene::gridVertices.data(),
               GL_STATIC_DRAW);
  describeGridVertices();

  scene.marker = buildLayer(quadrel::scene::markerVertexShaderSource, quadrel::scene::markerFragmentShaderSource);
  glBindBuffer(GL_ARRAY_BUFFER, scene.marker.buffer);
  glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_STATIC_DRAW);
  describeMarkerVertices();
}

// Both layers use the same position attribute, so each one binds its buffer and describes its
// vertices again before drawing. The marker comes second and so paints over the grid lines.
void draw(const Scene& scene) {
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  glBindBuffer(GL_ARRAY_BUFFER, scene.grid.buffer);
  describeGridVertices();
  glUseProgram(scene.grid.program);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(quadrel::scene::gridVertexCount));

  glBindBuffer(GL_ARRAY_BUFFER, scene.marker.buffer);
  describeMarkerVertices();
  glUseProgram(scene.marker.program);
  glDrawArrays(GL_TRIANGLES, 0, scene.markerVertices);
}

// The square at the pointer's snapped position, or none when it snaps to
// no grid line.
void placeMarker(Scene& scene, Colour colour) {
  const auto cx = quadrel::pointer::snapToGrid(scene.gridLines, static_cast<float>(scene.pointerX));
  const auto cy = quadrel::pointer::snapToGrid(scene.gridLines, static_cast<float>(scene.pointerY));
  glBindBuffer(GL_ARRAY_BUFFER, scene.marker.buffer);
  if (!cx || !cy) {
    glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_STATIC_DRAW);
    // The count changes together with the buffer's contents, so that draw does not ask for
    // vertices an emptied buffer no longer holds.
    scene.markerVertices = 0;
    return;
  }
  const quadrel::pointer::MarkerVertices vertices = quadrel::pointer::buildMarkerVertices(*cx, *cy, colour);
  glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices.data(), GL_STATIC_DRAW);
  scene.markerVertices = quadrel::marker::markerSquareVertices;
}

// Stdout is fully buffered when it goes to a pipe; without the flush a line would arrive long
// after its event, and the benchmark times that arrival.
void printLine(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

int toPixel(double coordinate) {
  // Clamp would pass NaN through, and converting that to int is undefined. The bounds fit a 32-bit
  // int: 250.7 gives 250 and 1e12 gives 1000000000.
  if (std::isnan(coordinate)) return 0;
  return static_cast<int>(std::clamp(coordinate, -1.0e9, 1.0e9));
}

void onCursorPos(GLFWwindow* window, double x, double y) {
  auto& scene = *static_cast<Scene*>(glfwGetWindowUserPointer(window));
  // The position is stored first because placeMarker reads it from the scene. The line goes out
  // before the marker upload, so the upload adds nothing to that motion's line latency.
  scene.pointerX = toPixel(x);
  scene.pointerY = toPixel(y);
  printLine("mouse moved\n");
  placeMarker(scene, quadrel::pointer::red);
}

void onMouseButton(GLFWwindow* window, int button, int action, int) {
  if (button != GLFW_MOUSE_BUTTON_LEFT) return;
  auto& scene = *static_cast<Scene*>(glfwGetWindowUserPointer(window));
  // GLFW reports only press and release for mouse buttons, so anything but a press is a release.
  const bool pressed = action == GLFW_PRESS;
  printLine(pressed ? "mouse clicked\n" : "mouse released\n");
  placeMarker(scene, pressed ? quadrel::pointer::blue : quadrel::pointer::red);
}

}  // namespace

int main() {
  if (glfwInit() == GLFW_FALSE) fail("cannot initialise GLFW");
  // Hints apply to windows created later, and glfwInit resets them, so they belong between the two
  // calls.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_SAMPLES, 4);
  GLFWwindow* window = glfwCreateWindow(windowSize, windowSize, windowTitle, nullptr, nullptr);
  if (window == nullptr) fail("cannot open the window");
  glfwMakeContextCurrent(window);

  Scene scene;
  buildScene(scene);
  // The callbacks dereference this pointer, so it is set before they are registered; the scene
  // lives in main's frame and outlasts the loop.
  glfwSetWindowUserPointer(window, &scene);
  glfwSetCursorPosCallback(window, onCursorPos);
  glfwSetMouseButtonCallback(window, onMouseButton);

  while (glfwWindowShouldClose(window) == GLFW_FALSE) {
    // Drawing comes before polling, so a motion polled in pass n is first drawn in pass n + 1; the
    // swap that ends pass n still shows the older marker.
    draw(scene);
    glfwPollEvents();
    glfwSwapBuffers(window);
  }
  glfwTerminate();
  return 0;
}
