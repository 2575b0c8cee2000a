// The drawing bridge against a real OpenGL driver.

#include "bridge/gles3-export.hpp"

#include "tests/bridge/gl-test-window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quadrel::bridge {
namespace {

using namespace quadrel::harness;

// Takes a vec2 at location 0 and applies no matrix, so positions fed through attribute 0 are
// already clip coordinates: -1 to 1 spans the viewport.
constexpr const char* validVertexShader =
    "#version 300 es\nlayout (location = 0) in vec2 apos;\nvoid main()\n{\n   gl_Position = vec4(apos, 0.0f, 1.0f);\n}";
constexpr const char* uniformFragmentShader =
    "#version 300 es\nprecision mediump float;\nuniform vec4 tint;\nout vec4 FragColor;\nvoid main()\n{\n"
    "   FragColor = tint;\n}";
// The second line is not GLSL, so compiling fails and leaves a log to read.
constexpr const char* brokenFragmentShader = "#version 300 es\nthis is not a shader\n";

// Hands back the shader whether or not it compiled, so the caller has to ask shaderCompileStatus.
// Needs a current context with the entry points loaded.
std::uint32_t compiled(std::int32_t type, const char* source) {
  const std::uint32_t shader = createShader(type);
  shaderSource(shader, source);
  compileShader(shader);
  return shader;
}

using GlesExport = GlTest;

// A plain TEST, because the fixture would load the entry points with the context current. Without
// its TearDown, the test has to call terminate itself.
TEST(GlesExportLoader, ReturnsZeroWithoutACurrentContext) {
  ASSERT_NE(openTestWindow(), nullptr);
  makeContextCurrent(nullptr);
  EXPECT_EQ(loadGlad(), 0);
  terminate();
}

TEST_F(GlesExport, CreateBufferMakesOneNewNameEachTime) {
  const std::uint32_t first = createBuffer();
  const std::uint32_t second = createBuffer();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
}

TEST_F(GlesExport, BufferDataSizesTheStoreInBytesAndReplacesIt) {
  const std::uint32_t buffer = createBuffer();
  bindBuffer(buffer);
  std::vector<float> floats(936);
  // Eighths of small integers are exact in a float, so the read-back can be compared for equality,
  // and distinct values would show a shifted or partial copy.
  for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i) / 8.0f;
  // The count is in floats: 936 of them at 4 bytes each make the 3744 bytes expected below.
  bufferData(floats.data(), 936, STATIC_DRAW);
  EXPECT_EQ(gl->bufferBytes(buffer), 3744);
  EXPECT_EQ(gl->bufferFloats(buffer), floats);

  const std::vector<float> none;
  // bufferData fills whichever buffer is bound. An empty vector may give a null pointer, which has
  // to pass with a count of 0 and leave an empty store, not the earlier 3744 bytes.
  bindBuffer(buffer);
  bufferData(none.data(), 0, DYNAMIC_DRAW);
  EXPECT_EQ(gl->bufferBytes(buffer), 0);
  EXPECT_EQ(gl->getError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The offset is in bytes and the stride in floats: the colour of a 5-float
// vertex sits 8 bytes into each 20-byte vertex.
TEST_F(GlesExport, VertexAttribPointerScalesTheStrideButNotTheOffset) {
  const std::uint32_t buffer = createBuffer();
  bindBuffer(buffer);
  const std::vector<float> floats(30, 0.5f);
  bufferData(floats.data(), 30, STATIC_DRAW);
  // OpenGL records the buffer bound at this call as the attribute's source, so bindBuffer has to
  // come first; the buffer binding check below relies on that.
  vertexAttribPointer(1, 3, 5, 8);
  enableVertexAttribArray(1);

  EXPECT_EQ(gl->attribute(1, GL_VERTEX_ATTRIB_ARRAY_SIZE), 3);
  EXPECT_EQ(gl->attribute(1, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 20);
  EXPECT_EQ(gl->attribute(1, GL_VERTEX_ATTRIB_ARRAY_TYPE), GL_FLOAT);
  EXPECT_EQ(gl->attribute(1, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), GL_FALSE);
  EXPECT_EQ(gl->attribute(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
  EXPECT_EQ(gl->attribute(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer));
  void* offset = nullptr;
  gl->getVertexAttribPointerv(1, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(offset), 8);
}

TEST_F(GlesExport, ViewportSetsTheDrawingAreaFromTheCorner) {
  std::array<GLint, 4> area{};
  gl->getIntegerv(GL_VIEWPORT, area.data());
  EXPECT_EQ(area, (std::array<GLint, 4>{0, 0, 500, 500}));  // as the context starts
  // Width and height differ so that swapping them would show.
  viewport(200, 100);
  gl->getIntegerv(GL_VIEWPORT, area.data());
  EXPECT_EQ(area, (std::array<GLint, 4>{0, 0, 200, 100}));
}

TEST_F(GlesExport, ClearPaintsTheClearColour) {
  clearColor(0.0f, 1.0f, 0.0f, 1.0f);
  clear();
  // A component of 0.0 or 1.0 is stored exactly as 0 or 255, so no tolerance is needed.
  EXPECT_EQ(gl->pixel(10, 10), (std::array<int, 3>{0, 255, 0}));
  clearColor(1.0f, 1.0f, 1.0f, 1.0f);
  clear();
  EXPECT_EQ(gl->pixel(499, 499), (std::array<int, 3>{255, 255, 255}));
}

TEST_F(GlesExport, CompileAndLinkResultsAndLogs) {
  const std::uint32_t vertex = compiled(VERTEX_SHADER, validVertexShader);
  EXPECT_NE(shaderCompileStatus(vertex), 0);

  const std::uint32_t broken = compiled(FRAGMENT_SHADER, brokenFragmentShader);
  EXPECT_EQ(shaderCompileStatus(broken), 0);
  std::array<char, 1024> log{};
  // The filler makes sure that a terminator found below was written by the call; in a zeroed array
  // the search would succeed even if nothing had been written.
  log.fill('#');
  shaderInfoLog(broken, log.data(), static_cast<std::int32_t>(log.size()));
  // An assertion, not an expectation, because strlen would run past the array if there were no
  // terminator.
  ASSERT_NE(std::memchr(log.data(), '\0', log.size()), nullptr);
  EXPECT_GT(std::strlen(log.data()), 0u);

  // With room for 8 bytes, a longer log is cut to 7 characters and its terminator. The size passed
  // therefore counts the terminator.
  std::array<char, 8> shortLog{};
  shortLog.fill('#');
  shaderInfoLog(broken, shortLog.data(), static_cast<std::int32_t>(shortLog.size()));
  EXPECT_EQ(std::strlen(shortLog.data()), 7u);

  const std::uint32_t program = createProgram();
  attachShader(program, vertex);
  // A program cannot link with a shader that failed to compile, which gives the link failure and
  // its log.
  attachShader(program, broken);
  linkProgram(program);
  EXPECT_EQ(programLinkStatus(program), 0);
  log.fill('#');
  programInfoLog(program, log.data(), static_cast<std::int32_t>(log.size()));
  ASSERT_NE(std::memchr(log.data(), '\0', log.size()), nullptr);
  EXPECT_GT(std::strlen(log.data()), 0u);
}

TEST_F(GlesExport, UniformsAndDrawingThroughAProgram) {
  const std::uint32_t vertex = compiled(VERTEX_SHADER, validVertexShader);
  const std::uint32_t fragment = compiled(FRAGMENT_SHADER, uniformFragmentShader);
  const std::uint32_t program = createProgram();
  attachShader(program, vertex);
  attachShader(program, fragment);
  linkProgram(program);
  ASSERT_NE(programLinkStatus(program), 0);

  const std::int32_t tint = getUniformLocation(program, "tint");
  ASSERT_GE(tint, 0);
  EXPECT_EQ(getUniformLocation(program, "absent"), -1);
  // uniform4f sets a value in the program in use, so this has to come before it.
  useProgram(program);
  uniform4f(tint, 1.0f, 0.0f, 1.0f, 1.0f);
  std::array<float, 4> value{};
  gl->getUniformfv(program, tint, value.data());
  EXPECT_EQ(value, (std::array<float, 4>{1.0f, 0.0f, 1.0f, 1.0f}));

  // A triangle over the left half of the window, drawn with the tint.
  const float triangle[] = {-1.0f, -1.0f, 0.0f, -1.0f, -1.0f, 3.0f};
  const std::uint32_t buffer = createBuffer();
  bindBuffer(buffer);
  bufferData(triangle, 6, STATIC_DRAW);
  // Two floats per vertex with nothing between them: the stride is 2 floats, the offset 0 bytes.
  vertexAttribPointer(0, 2, 2, 0);
  enableVertexAttribArray(0);
  clearColor(1.0f, 1.0f, 1.0f, 1.0f);
  clear();
  drawArrays(TRIANGLES, 0, 3);
  drawArrays(TRIANGLES, 0, 0);  // nothing, and no error
  gl->finish();
  // Pixel (100, 400) lies at about (-0.6, -0.6) in clip coordinates. At that height the slanted
  // edge is at x = -0.1, so the pixel is inside; (400, 400), at x = 0.6, is outside and keeps the
  // clear colour.
  EXPECT_EQ(gl->pixel(100, 400), (std::array<int, 3>{255, 0, 255}));
  EXPECT_EQ(gl->pixel(400, 400), (std::array<int, 3>{255, 255, 255}));
  // An OpenGL error stays recorded until it is read, so this one query covers the calls before it
  // as well.
  EXPECT_EQ(gl->getError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlesExport, DeleteReleasesShadersAndPrograms) {
  const std::uint32_t shader = createShader(VERTEX_SHADER);
  const std::uint32_t program = createProgram();
  // Checked before deletion too, so that the false results below can only come from the deletes.
  // The shader is attached to nothing and the program is not in use; otherwise OpenGL would put
  // off the deletion.
  ASSERT_TRUE(gl->isShader(shader));
  ASSERT_TRUE(gl->isProgram(program));
  deleteShader(shader);
  deleteProgram(program);
  EXPECT_FALSE(gl->isShader(shader));
  EXPECT_FALSE(gl->isProgram(program));
}

}  // namespace
}  // namespace quadrel::bridge
