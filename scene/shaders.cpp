/*
 * Holds the shader sources that setUpLayers compiles; positions arrive in normalised device
 * coordinates, so the vertex shaders only add z = 0 and w = 1.
 */
#include "scene/shaders.hpp"

namespace quadrel::scene {

// The #version line must come first in the source, so nothing may precede it in the literal.
const char gridVertexShaderSource[] =
    "#version 300 es\n"
    "layout (location = 0) in vec2 apos;\n"
    "void main()\n"
    "{\n"
    "   gl_Position = vec4(apos.x, apos.y, 0.0f, 1.0f);\n"
    "}";

const char gridFragmentShaderSource[] =
    "#version 300 es\n"
    "precision mediump float;\n"
    "out vec4 FragColor;\n"
    "void main()\n"
    "{\n"
    "   FragColor = vec4(0.0f, 0.0f, 0.0f, 1.0f);\n"
    "}";

const char markerVertexShaderSource[] =
    "#version 300 es\n"
    "layout (location = 0) in vec2 apos;\n"
    "layout (location = 1) in vec3 col;\n"
    "out vec3 frag_col;\n"
    "void main()\n"
    "{\n"
    "   frag_col = col;\n"
    "   gl_Position = vec4(apos.x, apos.y, 0.0f, 1.0f);\n"
    "}";

// frag_col must match the marker vertex shader's output in name and type, or the program does not
// link.
const char markerFragmentShaderSource[] =
    "#version 300 es\n"
    "precision mediump float;\n"
    "in vec3 frag_col;\n"
    "out vec4 FragColor;\n"
    "void main()\n"
    "{\n"
    "   FragColor = vec4(frag_col.x, frag_col.y, frag_col.z, 1.0f);\n"
    "}";

}  // namespace quadrel::scene
