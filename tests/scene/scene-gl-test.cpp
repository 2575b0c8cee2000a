// The draw layers and the frame loop's passes with a real OpenGL driver.

#include "scene/draw-layers.hpp"
#include "scene/frame-loop.hpp"
#include "scene/grid-mesh.hpp"

#include "marker/marker-queue.hpp"
#include "tests/bridge/gl-test-window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quadrel::scene {
namespace {

using marker::MarkerArray;
using marker::MarkerQueue;

using Colour = std::array<int, 3>;
constexpr Colour white{255, 255, 255};
constexpr Colour blue{0, 0, 255};
constexpr Colour red{255, 0, 0};

// A marker square of 10 x 10 pixels centred on the pixel position (cx, cy).
MarkerArray square(float cx, float cy, float r, float g, float b) {
  // Pixel positions become clip coordinates by taking the window's half size, 250, as one unit: cx
  // = 100 gives x0 = -155 / 250 = -0.62 and x1 = -0.58. The y values are negated because pixel
  // rows count downwards while OpenGL's y axis points up.
  const float x0 = (cx - 5 - 250) / 250;
  const float x1 = (cx + 5 - 250) / 250;
  const float y0 = -(cy - 5 - 250) / 250;
  const float y1 = -(cy + 5 - 250) / 250;
  // Two triangles of three vertices, each vertex x, y, r, g, b: 30 floats, which a pass counts as
  // 6 vertices.
  return MarkerArray(std::vector<float>{
      x0, y0, r, g, b, x1, y0, r, g, b, x1, y1, r, g, b, x1, y1, r, g, b, x0, y1, r, g, b, x0, y0, r, g, b,
  });
}

MarkerArray floats(std::size_t n) { return MarkerArray(std::vector<float>(n, 0.5f)); }

int brightness(Colour c) { return (c[0] + c[1] + c[2]) / 3; }

class SceneGl : public harness::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be checked
    // here before any layer is built without a context.
    if (HasFatalFailure()) return;
    layers = setUpLayers();
  }

  PassResult pass() { return framePass(window, layers, queue, state); }

  DrawLayers layers;
  MarkerQueue queue;
  FrameState state;
};

TEST_F(SceneGl, SetUpFillsTheGridBufferAndLeavesTheMarkerBufferEmpty) {
  // 936 floats of 4 bytes each.
  EXPECT_EQ(gl->bufferBytes(layers.gridLayer.buffer), 3744);
  EXPECT_EQ(gl->bufferFloats(layers.gridLayer.buffer), std::vector<float>(gridVertices.begin(), gridVertices.end()));
  EXPECT_EQ(gl->bufferBytes(layers.markerLayer.buffer), 0);
  EXPECT_NE(layers.gridLayer.buffer, layers.markerLayer.buffer);
  EXPECT_TRUE(gl->isProgram(layers.gridLayer.program));
  EXPECT_TRUE(gl->isProgram(layers.markerLayer.program));
  EXPECT_EQ(gl->getError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SceneGl, UploadsReplaceTheMarkerBufferWhole) {
  struct Case {
    std::size_t floats;
    GLint bytes;
    std::int32_t vertices;
  };
  // The sizes shrink to nothing and grow again, so leftovers of an earlier upload would show. 32
  // floats make 6 whole vertices of 5; the last 2 floats are stored, but not counted.
  for (const Case c : {Case{30, 120, 6}, Case{0, 0, 0}, Case{32, 128, 6}}) {
    SCOPED_TRACE(c.floats);
    const MarkerArray array = floats(c.floats);
    queue.post(array);
    ASSERT_EQ(pass(), PassResult::Uploaded);
    EXPECT_EQ(state.markerVertexCount, c.vertices);
    EXPECT_EQ(gl->bufferBytes(layers.markerLayer.buffer), c.bytes);
    EXPECT_EQ(gl->bufferFloats(layers.markerLayer.buffer), array.floats());
  }
}

// A drawn frame: white cells, and across every grid line a dark pixel; the
// 1-pixel lines black or, where their coverage is shared by two pixels,
// dark grey, the half-pixel ones grey.
TEST_F(SceneGl, DrawnFrameShowsWhiteCellsAndTheGrid) {
  ASSERT_EQ(pass(), PassResult::Drew);
  // The pass has already swapped its frame, which leaves the back buffer undefined, so the same
  // frame is drawn again without a swap before the pixels are read.
  drawFrame(layers, state.markerVertexCount);
  const harness::ResolvedImage shown;
  for (const int at : {6, 106, 231, 256, 493}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(shown.pixel(at, 6), white);
    EXPECT_EQ(shown.pixel(6, at), white);
  }
  // Line k sits 12.5 * (k + 20) pixels from the left edge (vertical) and
  // from the bottom edge (horizontal).
  const auto darkestAround = [&](double position, bool vertical) {
    int darkest = 255;
    const int centre = static_cast<int>(position);
    // A line's centre may fall inside a pixel (12.5 for k = -19) or on the border of two (25 for k
    // = -18), so the neighbours are searched too. The fixed coordinate 106 keeps crossing lines
    // out of the sample.
    for (int d = -1; d <= 1; ++d)
      darkest = std::min(darkest, brightness(vertical ? shown.pixel(centre + d, 106) : shown.pixel(106, centre + d)));
    return darkest;
  };
  for (int k = -19; k <= 19; ++k) {
    SCOPED_TRACE(k);
    const double fromEdge = 12.5 * (k + 20);
    // Half coverage by black gives about 127, below both limits; a quarter gives about 191, enough
    // only for the half-pixel lines.
    const int limit = k % 2 == 0 ? 160 : 200;
    EXPECT_LT(darkestAround(fromEdge, true), limit);
    // Image rows count from the top, hence the flip: k = -19 is looked for around row 487.
    EXPECT_LT(darkestAround(500 - fromEdge, false), limit);
  }
}

TEST_F(SceneGl, MarkerIsPaintedOverTheGridInItsOwnColour) {
  queue.post(square(250, 250, 0, 0, 1));
  ASSERT_EQ(pass(), PassResult::Uploaded);
  ASSERT_EQ(pass(), PassResult::Drew);
  drawFrame(layers, state.markerVertexCount);
  const harness::ResolvedImage shown;
  EXPECT_EQ(shown.pixel(250, 250), blue);  // on both centre lines
  EXPECT_EQ(shown.pixel(247, 252), blue);
  EXPECT_EQ(shown.pixel(256, 256), white);  // outside the square
}

TEST_F(SceneGl, ThreeWaitingArraysAreUploadedBeforeTheNextFrameWhichShowsTheLast) {
  queue.post(square(100, 100, 0, 0, 1));
  queue.post(floats(0));
  queue.post(square(400, 300, 1, 0, 0));
  EXPECT_EQ(pass(), PassResult::Uploaded);
  EXPECT_EQ(pass(), PassResult::Uploaded);
  EXPECT_EQ(pass(), PassResult::Uploaded);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(pass(), PassResult::Drew);

  drawFrame(layers, state.markerVertexCount);
  const harness::ResolvedImage shown;
  EXPECT_EQ(shown.pixel(400, 300), red);
  // Inside the first square, which spans 95 to 105, but off the grid lines at 100, so only a
  // leftover marker would colour it.
  EXPECT_EQ(shown.pixel(103, 103), white);
}

TEST_F(SceneGl, CloseRequestWinsOverWaitingArrays) {
  queue.post(square(100, 100, 0, 0, 1));
  queue.post(floats(0));
  glfwSetWindowShouldClose(window, GLFW_TRUE);
  EXPECT_EQ(pass(), PassResult::Closed);
  EXPECT_EQ(queue.size(), 2u);
  // Terminating destroys the window and its context, so nothing may be asked of `gl` from here on.
  EXPECT_EQ(glfwGetCurrentContext(), nullptr);  // terminated
}

}  // namespace
}  // namespace quadrel::scene
