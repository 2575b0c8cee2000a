/*
 * Builds the buffer and program of the grid and marker layers, fills the buffers and draws both.
 * setUpLayers comes first, with a current context, because it loads the entry points that the
 * other OpenGL calls need. Its handles then go to uploadMarker, whose returned vertex count the
 * caller keeps and passes to drawFrame. Uploads and attribute descriptions act on the buffer bound
 * at that moment, so a bind comes before each of them.
 */
#include "scene/draw-layers.hpp"

#include "bridge/gles3-export.hpp"
#include "marker/marker-layout.hpp"
#include "scene/grid-mesh.hpp"
#include "scene/shaders.hpp"
#include "threads/failure.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace quadrel::scene {

namespace {

constexpr std::int32_t gridDrawVertices = static_cast<std::int32_t>(gridVertexCount);

// Attribute offsets in bytes, as the drawing bridge takes them.
constexpr std::int32_t gridPositionOffset = offsetof(GridVertex, x);
constexpr std::int32_t markerPositionOffset = offsetof(marker::MarkerVertex, x);
// The colour follows the two position floats, so with 4-byte floats this is 8.
constexpr std::int32_t markerColourOffset = offsetof(marker::MarkerVertex, r);

// "what failed", followed by ": " and the first line of the driver's log
// when there is one.
[[noreturn]] void failWithLog(std::string what, void (*readLog)(std::uint32_t, char*, std::int32_t),
                              std::uint32_t object) {
  // Zero-filled, so when the driver writes no log the line is empty and the message is `what`
  // alone.
  std::array<char, 1024> log{};
  readLog(object, log.data(), static_cast<std::int32_t>(log.size()));
  // Ends the text even if the log filled the array; the string_view below reads up to the first
  // NUL.
  log.back() = '\0';
  std::string_view line(log.data());
  // Without a line break find_first_of gives npos, and substr keeps the whole text.
  line = line.substr(0, line.find_first_of("\r\n"));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (!line.empty()) what.append(": ").append(line);
  throw threads::Fail(what);
}

std::uint32_t compiledShader(std::int32_t type, const char* source, const char* name) {
  const std::uint32_t shader = ::createShader(type);
  ::shaderSource(shader, source);
  ::compileShader(shader);
  // Tested here, before linking, so that the message names the shader at fault and not just the
  // program.
  if (::shaderCompileStatus(shader) == 0) failWithLog(std::string(name) + " does not compile", ::shaderInfoLog, shader);
  return shader;
}

// Creates the buffer and links the program of one layer; the buffer is
// filled by the caller.
LayerHandles buildLayer(const char* vertexSource, const char* fragmentSource, const char* name) {
  const std::string layer(name);
  LayerHandles handles;
  handles.buffer = ::createBuffer();
  const std::uint32_t vertexShader = compiledShader(VERTEX_SHADER, vertexSource, (layer + " vertex shader").c_str());
  const std::uint32_t fragmentShader =
      compiledShader(FRAGMENT_SHADER, fragmentSource, (layer + " fragment shader").c_str());
  handles.program = ::createProgram();
  ::attachShader(handles.program, vertexShader);
  ::attachShader(handles.program, fragmentShader);
  ::linkProgram(handles.program);
  if (::programLinkStatus(handles.program) == 0)
    failWithLog(layer + " program does not link", ::programInfoLog, handles.program);
  return handles;
}

// The attribute keeps the buffer bound at the time of this call, so the grid buffer must be bound
// first. The stride is passed as a count of floats, the offset in bytes.
void describeGridVertices() {
  ::vertexAttribPointer(positionAttribute, 2, floatsPerGridVertex, gridPositionOffset);
  ::enableVertexAttribArray(positionAttribute);
}

void describeMarkerVertices() {
  ::vertexAttribPointer(positionAttribute, 2, marker::floatsPerMarkerVertex, markerPositionOffset);
  ::enableVertexAttribArray(positionAttribute);
  ::vertexAttribPointer(colourAttribute, 3, marker::floatsPerMarkerVertex, markerColourOffset);
  ::enableVertexAttribArray(colourAttribute);
}

}  // namespace

DrawLayers setUpLayers() {
  if (::loadGlad() == 0) {
    // May be null; the message then goes without a name.
    const char* missing = ::missingGlEntryPoint();
    throw threads::Fail(std::string("cannot load the OpenGL entry points") +
                        (missing != nullptr ? std::string(": ") + missing + " is missing" : ""));
  }

  DrawLayers layers;
  layers.gridLayer = buildLayer(gridVertexShaderSource, gridFragmentShaderSource, "the grid");
  ::bindBuffer(layers.gridLayer.buffer);
  ::bufferData(gridVertices.data(), static_cast<std::int32_t>(gridVertices.size()), STATIC_DRAW);
  describeGridVertices();

  layers.markerLayer = buildLayer(markerVertexShaderSource, markerFragmentShaderSource, "the marker");
  ::bindBuffer(layers.markerLayer.buffer);
  // The marker buffer starts with no data, so until the first upload the only count that fits it
  // is 0.
  const std::vector<float> noMarker;
  ::bufferData(noMarker.data(), 0, STATIC_DRAW);
  describeMarkerVertices();
  return layers;
}

// `markerVertexCount` must not exceed the vertices in the marker buffer: pass what the latest
// uploadMarker returned, or 0 before the first.
void drawFrame(const DrawLayers& layers, std::int32_t markerVertexCount) {
  ::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
  ::clear();

  ::bindBuffer(layers.gridLayer.buffer);
  // Both layers use positionAttribute, and set-up and each frame leave it on the marker buffer.
  // Without this call the grid would be drawn from the marker's vertices.
  describeGridVertices();
  ::useProgram(layers.gridLayer.program);
  ::drawArrays(TRIANGLES, 0, gridDrawVertices);

  ::bindBuffer(layers.markerLayer.buffer);
  describeMarkerVertices();
  ::useProgram(layers.markerLayer.program);
  ::drawArrays(TRIANGLES, 0, markerVertexCount);
}

namespace {

// Out of the upload's way: building the message is for a marker array that
// never comes in this program.
[[noreturn, gnu::cold, gnu::noinline]] void refuseMarkerFloats(std::size_t floats) {
  throw threads::Fail("a marker array of " + std::to_string(floats) + " floats is too long to upload");
}

}  // namespace

std::int32_t markerFloatCount(std::size_t floats) {
  // Compared as size_t, before the cast: 2147483648 floats would otherwise turn into a negative
  // count.
  if (floats > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) refuseMarkerFloats(floats);
  return static_cast<std::int32_t>(floats);
}

std::int32_t uploadMarker(const LayerHandles& markerLayer, const std::vector<float>& floats) {
  const std::int32_t count = markerFloatCount(floats.size());
  ::bindBuffer(markerLayer.buffer);
  ::bufferData(floats.data(), count, STATIC_DRAW);
  // Whole division: 30 floats at 5 a vertex give 6 vertices, and an empty array gives 0, which
  // clears the marker.
  return count / marker::floatsPerMarkerVertex;
}

}  // namespace quadrel::scene
