#include "bridge/gles3-export.hpp"

// The Khronos prototypes only: every call goes through the table below, so
// nothing here links against an OpenGL function directly.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>

#include <cctype>
#include <cstring>
#include <initializer_list>

extern "C" {

const std::int32_t DYNAMIC_DRAW = GL_DYNAMIC_DRAW;
const std::int32_t STATIC_DRAW = GL_STATIC_DRAW;
const std::int32_t TRIANGLE_FAN = GL_TRIANGLE_FAN;
const std::int32_t TRIANGLES = GL_TRIANGLES;
const std::int32_t FRAGMENT_SHADER = GL_FRAGMENT_SHADER;
const std::int32_t VERTEX_SHADER = GL_VERTEX_SHADER;

}  // extern "C"

namespace {

// The entry points that this program calls, resolved by loadGlad. OpenGL
// 1.0 and 1.1 functions have prototypes but no pointer typedefs in
// <GL/gl.h>; their pointer types are taken from the prototypes.
struct GlFunctions {
  // 1.0
  decltype(&glGetString) GetString = nullptr;
  decltype(&glViewport) Viewport = nullptr;
  decltype(&glClearColor) ClearColor = nullptr;
  decltype(&glClear) Clear = nullptr;
  // 1.1
  decltype(&glDrawArrays) DrawArrays = nullptr;
  // 1.5
  PFNGLGENBUFFERSPROC GenBuffers = nullptr;
  PFNGLBINDBUFFERPROC BindBuffer = nullptr;
  PFNGLBUFFERDATAPROC BufferData = nullptr;
  // 2.0
  PFNGLCREATESHADERPROC CreateShader = nullptr;
  PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
  PFNGLCOMPILESHADERPROC CompileShader = nullptr;
  PFNGLDELETESHADERPROC DeleteShader = nullptr;
  PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
  PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
  PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer = nullptr;
  PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray = nullptr;
  PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
  PFNGLATTACHSHADERPROC AttachShader = nullptr;
  PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
  PFNGLUSEPROGRAMPROC UseProgram = nullptr;
  PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
  PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
  PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
  PFNGLUNIFORM4FPROC Uniform4f = nullptr;
};

GlFunctions gl;

// The first entry point that the latest loadGlad could not resolve.
const char* firstMissing = nullptr;

// Resolves the entry points of one version group. `offered` says whether
// the context's version includes the group: when it does not, every entry
// point is left null. The first null one is kept as missing. GLFWglproc is
// void (*)(void), which converts to any function pointer type.
struct Resolver {
  bool offered;

  template <class Function>
  void operator()(Function& slot, const char* name) const {
    slot = offered ? reinterpret_cast<Function>(glfwGetProcAddress(name)) : nullptr;
    if (slot == nullptr && firstMissing == nullptr) firstMissing = name;
  }
};

void resolveVersion1_0(const Resolver& resolve) {
  resolve(gl.Viewport, "glViewport");
  resolve(gl.ClearColor, "glClearColor");
  resolve(gl.Clear, "glClear");
}

void resolveVersion1_1(const Resolver& resolve) { resolve(gl.DrawArrays, "glDrawArrays"); }

void resolveVersion1_5(const Resolver& resolve) {
  resolve(gl.GenBuffers, "glGenBuffers");
  resolve(gl.BindBuffer, "glBindBuffer");
  resolve(gl.BufferData, "glBufferData");
}

void resolveVersion2_0(const Resolver& resolve) {
  resolve(gl.CreateShader, "glCreateShader");
  resolve(gl.ShaderSource, "glShaderSource");
  resolve(gl.CompileShader, "glCompileShader");
  resolve(gl.DeleteShader, "glDeleteShader");
  resolve(gl.GetShaderiv, "glGetShaderiv");
  resolve(gl.GetShaderInfoLog, "glGetShaderInfoLog");
  resolve(gl.VertexAttribPointer, "glVertexAttribPointer");
  resolve(gl.EnableVertexAttribArray, "glEnableVertexAttribArray");
  resolve(gl.CreateProgram, "glCreateProgram");
  resolve(gl.AttachShader, "glAttachShader");
  resolve(gl.LinkProgram, "glLinkProgram");
  resolve(gl.UseProgram, "glUseProgram");
  resolve(gl.DeleteProgram, "glDeleteProgram");
  resolve(gl.GetProgramiv, "glGetProgramiv");
  resolve(gl.GetProgramInfoLog, "glGetProgramInfoLog");
  resolve(gl.GetUniformLocation, "glGetUniformLocation");
  resolve(gl.Uniform4f, "glUniform4f");
}

struct VersionGroup {
  quadrel::bridge::GlVersion version;
  void (*resolveAll)(const Resolver& resolve);
};

constexpr VersionGroup versionGroups[] = {
    {{1, 0}, resolveVersion1_0},
    {{1, 1}, resolveVersion1_1},
    {{1, 5}, resolveVersion1_5},
    {{2, 0}, resolveVersion2_0},
};

// Reads a run of decimal digits into `value`; false when there is none.
bool readNumber(const char*& text, int& value) {
  if (std::isdigit(static_cast<unsigned char>(*text)) == 0) return false;
  value = 0;
  while (std::isdigit(static_cast<unsigned char>(*text)) != 0) {
    if (value < 100000) value = value * 10 + (*text - '0');
    ++text;
  }
  return true;
}

}  // namespace

namespace quadrel::bridge {

GlVersion parseGlVersion(const char* text) {
  if (text == nullptr) return {};
  // OpenGL ES contexts put a prefix before the number.
  for (const char* prefix : {"OpenGL ES-CM ", "OpenGL ES-CL ", "OpenGL ES "}) {
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(text, prefix, length) == 0) {
      text += length;
      break;
    }
  }
  GlVersion version;
  if (!readNumber(text, version.major) || *text != '.') return {};
  ++text;
  if (!readNumber(text, version.minor)) return {};
  return version;
}

}  // namespace quadrel::bridge

extern "C" {

std::int32_t loadGlad() {
  gl = GlFunctions{};
  firstMissing = nullptr;
  Resolver{.offered = true}(gl.GetString, "glGetString");
  if (gl.GetString == nullptr) return 0;
  const GLubyte* text = gl.GetString(GL_VERSION);
  if (text == nullptr) return 0;
  const quadrel::bridge::GlVersion version = quadrel::bridge::parseGlVersion(reinterpret_cast<const char*>(text));
  if (version == quadrel::bridge::GlVersion{}) return 0;
  // Every function of this unit is needed: one that the version does not
  // include, or that the library cannot find, makes the load fail and is
  // named, rather than called through a null pointer later.
  for (const VersionGroup& group : versionGroups) group.resolveAll(Resolver{.offered = version >= group.version});
  return firstMissing == nullptr ? 1 : 0;
}

const char* missingGlEntryPoint() { return firstMissing; }

void viewport(std::int32_t width, std::int32_t height) { gl.Viewport(0, 0, width, height); }

void clearColor(float red, float green, float blue, float alpha) { gl.ClearColor(red, green, blue, alpha); }

void clear() { gl.Clear(GL_COLOR_BUFFER_BIT); }

std::uint32_t createBuffer() {
  GLuint buffer = 0;
  gl.GenBuffers(1, &buffer);
  return buffer;
}

void bindBuffer(std::uint32_t buffer) { gl.BindBuffer(GL_ARRAY_BUFFER, buffer); }

void bufferData(const float* data, std::int32_t count, std::int32_t usage) {
  gl.BufferData(GL_ARRAY_BUFFER, quadrel::bridge::floatBytes(count), data, static_cast<GLenum>(usage));
}

std::uint32_t createShader(std::int32_t type) { return gl.CreateShader(static_cast<GLenum>(type)); }

void shaderSource(std::uint32_t shader, const char* text) { gl.ShaderSource(shader, 1, &text, nullptr); }

void compileShader(std::uint32_t shader) { gl.CompileShader(shader); }

void deleteShader(std::uint32_t shader) { gl.DeleteShader(shader); }

void vertexAttribPointer(std::uint32_t index, std::int32_t size, std::int32_t stride, std::int32_t offset) {
  gl.VertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, quadrel::bridge::strideBytes(stride),
                         reinterpret_cast<const void*>(quadrel::bridge::offsetBytes(offset)));
}

void enableVertexAttribArray(std::uint32_t index) { gl.EnableVertexAttribArray(index); }

std::uint32_t createProgram() { return gl.CreateProgram(); }

void attachShader(std::uint32_t program, std::uint32_t shader) { gl.AttachShader(program, shader); }

void linkProgram(std::uint32_t program) { gl.LinkProgram(program); }

void useProgram(std::uint32_t program) { gl.UseProgram(program); }

void deleteProgram(std::uint32_t program) { gl.DeleteProgram(program); }

void drawArrays(std::int32_t mode, std::int32_t first, std::int32_t count) {
  gl.DrawArrays(static_cast<GLenum>(mode), first, count);
}

std::int32_t getUniformLocation(std::uint32_t program, const char* name) {
  return gl.GetUniformLocation(program, name);
}

void uniform4f(std::int32_t location, float x, float y, float z, float w) { gl.Uniform4f(location, x, y, z, w); }

std::int32_t shaderCompileStatus(std::uint32_t shader) {
  GLint status = GL_FALSE;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
  return status;
}

void shaderInfoLog(std::uint32_t shader, char* buffer, std::int32_t size) {
  if (size > 0) buffer[0] = '\0';
  gl.GetShaderInfoLog(shader, size, nullptr, buffer);
}

std::int32_t programLinkStatus(std::uint32_t program) {
  GLint status = GL_FALSE;
  gl.GetProgramiv(program, GL_LINK_STATUS, &status);
  return status;
}

void programInfoLog(std::uint32_t program, char* buffer, std::int32_t size) {
  if (size > 0) buffer[0] = '\0';
  gl.GetProgramInfoLog(program, size, nullptr, buffer);
}

}  // extern "C"
