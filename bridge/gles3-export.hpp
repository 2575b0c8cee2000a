#pragma once
// Drawing through OpenGL.
//
// The context is a desktop OpenGL one (what the window library creates for
// major version 3): the calls keep to what OpenGL ES 3.0 shares with it,
// and the shaders are GLSL ES 3.00 ("#version 300 es"), which desktop
// drivers accept through ARB_ES3_compatibility. (The unit's name and
// loadGlad's: bridge/README.md.)
//
// Plain C-linkage functions, each forwarding to exactly one OpenGL call.
// The bridge fixes what the application never chooses: buffers go through
// the array-buffer binding point, attributes are non-normalised 32-bit
// floats, clearing touches the colour buffer only. Counts and strides are
// given in floats; the attribute offset is the one quantity in bytes.
//
// loadGlad resolves the entry points once the context is current; no other
// function may be called before it has succeeded, and once it has, every
// one of them can be.

#include <compare>
#include <cstddef>
#include <cstdint>

extern "C" {

// OpenGL enumerations that the application passes as arguments, each the
// GL_ constant of its name.
extern const std::int32_t DYNAMIC_DRAW;
extern const std::int32_t STATIC_DRAW;
extern const std::int32_t TRIANGLE_FAN;
extern const std::int32_t TRIANGLES;
extern const std::int32_t FRAGMENT_SHADER;
extern const std::int32_t VERTEX_SHADER;

// Resolves the entry points through the window library. 0 when the
// context's version cannot be read or any entry point of this unit is
// missing (not in that version, or not found); nonzero otherwise.
// glfwGetProcAddress finds every entry point.
std::int32_t loadGlad();
// The OpenGL name of the first entry point ("glBufferData") that the
// latest loadGlad found missing; null when none was (also when the
// version string is absent or unreadable).
const char* missingGlEntryPoint();

void viewport(std::int32_t width, std::int32_t height);
void clearColor(float red, float green, float blue, float alpha);
void clear();

std::uint32_t createBuffer();
void bindBuffer(std::uint32_t buffer);
// Fills the bound buffer with `count` floats from `data`, replacing its store.
void bufferData(const float* data, std::int32_t count, std::int32_t usage);

std::uint32_t createShader(std::int32_t type);
void shaderSource(std::uint32_t shader, const char* text);
void compileShader(std::uint32_t shader);
void deleteShader(std::uint32_t shader);

// Attribute `index` of the bound buffer: `size` floats per vertex, vertices
// `stride` floats apart, the first one `offset` bytes into the buffer.
void vertexAttribPointer(std::uint32_t index, std::int32_t size, std::int32_t stride, std::int32_t offset);
void enableVertexAttribArray(std::uint32_t index);

std::uint32_t createProgram();
void attachShader(std::uint32_t program, std::uint32_t shader);
void linkProgram(std::uint32_t program);
void useProgram(std::uint32_t program);
void deleteProgram(std::uint32_t program);

void drawArrays(std::int32_t mode, std::int32_t first, std::int32_t count);
std::int32_t getUniformLocation(std::uint32_t program, const char* name);
void uniform4f(std::int32_t location, float x, float y, float z, float w);

// Compile and link results, for start-up to stop at a broken shader. The
// status is nonzero on success; the log is written zero-terminated into
// `buffer` of `size` bytes, cut short if it does not fit.
std::int32_t shaderCompileStatus(std::uint32_t shader);
void shaderInfoLog(std::uint32_t shader, char* buffer, std::int32_t size);
std::int32_t programLinkStatus(std::uint32_t program);
void programInfoLog(std::uint32_t program, char* buffer, std::int32_t size);

}  // extern "C"

namespace quadrel::bridge {

static_assert(sizeof(float) == 4);

// The byte size of `count` floats, widened to pointer width before the
// multiplication so that every 32-bit count gives its exact size.
constexpr std::ptrdiff_t floatBytes(std::int32_t count) {
  return static_cast<std::ptrdiff_t>(count) * static_cast<std::ptrdiff_t>(sizeof(float));
}

// A stride of `stride` floats in bytes, in 32-bit arithmetic.
constexpr std::int32_t strideBytes(std::int32_t stride) { return stride * static_cast<std::int32_t>(sizeof(float)); }

// An attribute offset, already in bytes, sign-extended to pointer width.
constexpr std::intptr_t offsetBytes(std::int32_t offset) { return static_cast<std::intptr_t>(offset); }

// The version that an OpenGL version string reports ("4.5 (Compatibility
// Profile) Mesa 22.3.6", "OpenGL ES 3.2 Mesa ..."); 0.0 when none can be read.
struct GlVersion {
  int major = 0;
  int minor = 0;
  friend constexpr bool operator==(GlVersion, GlVersion) = default;
  friend constexpr auto operator<=>(GlVersion, GlVersion) = default;
};
GlVersion parseGlVersion(const char* text);

}  // namespace quadrel::bridge
