// The layer set-up and the draw step, against the recording bridge.

#include "scene/draw-layers.hpp"

#include "scene/grid-mesh.hpp"
#include "tests/support/fake-bridge.hpp"
#include "threads/failure.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quadrel::scene {
namespace {

using ::testing::ElementsAreArray;

// The recording bridge is shared by all these tests, so it is cleared before each one. The object
// numbers in the expected calls and the lists of calls and uploads rely on that fresh start.
class DrawLayersTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
};

// Buffers, shaders and programs take their numbers from one counter here: the grid layer gets
// buffer 1, shaders 2 and 3 and program 4, the marker layer 5 to 8. The failure tests below pick
// the object to break by these numbers, so a change in the order of creation changes what they
// break.
TEST_F(DrawLayersTest, SetUpBuildsBothLayersInOrder) {
  const DrawLayers layers = setUpLayers();

  // The sizes are counted in floats: the grid's 936 are 468 vertices of x and y. A marker vertex
  // has five, two for attribute 0 and three for attribute 1, which starts at byte 8, after two
  // 4-byte floats. The marker buffer starts with no floats.
  const std::vector<std::string> expected = {
      "loadGlad",
      // grid layer
      "createBuffer -> 1",
      "createShader(VERTEX_SHADER) -> 2",
      "shaderSource(2, grid vertex source)",
      "compileShader(2)",
      "createShader(FRAGMENT_SHADER) -> 3",
      "shaderSource(3, grid fragment source)",
      "compileShader(3)",
      "createProgram -> 4",
      "attachShader(4, 2)",
      "attachShader(4, 3)",
      "linkProgram(4)",
      "bindBuffer(1)",
      "bufferData(936, STATIC_DRAW)",
      "vertexAttribPointer(0, 2, 2, 0)",
      "enableVertexAttribArray(0)",
      // marker layer
      "createBuffer -> 5",
      "createShader(VERTEX_SHADER) -> 6",
      "shaderSource(6, marker vertex source)",
      "compileShader(6)",
      "createShader(FRAGMENT_SHADER) -> 7",
      "shaderSource(7, marker fragment source)",
      "compileShader(7)",
      "createProgram -> 8",
      "attachShader(8, 6)",
      "attachShader(8, 7)",
      "linkProgram(8)",
      "bindBuffer(5)",
      "bufferData(0, STATIC_DRAW)",
      "vertexAttribPointer(0, 2, 5, 0)",
      "enableVertexAttribArray(0)",
      "vertexAttribPointer(1, 3, 5, 8)",
      "enableVertexAttribArray(1)",
  };
  EXPECT_THAT(fake::withoutQueries(fake::bridge().calls), ElementsAreArray(expected));
  EXPECT_EQ(layers.gridLayer, (LayerHandles{1, 4}));
  EXPECT_EQ(layers.markerLayer, (LayerHandles{5, 8}));
  ASSERT_EQ(fake::bridge().uploads.size(), 2u);
  // Compares addresses, not values: the grid must be uploaded straight from gridVertices, not from
  // a copy.
  EXPECT_EQ(fake::bridge().uploads[0], gridVertices.data());
}

TEST_F(DrawLayersTest, SetUpChecksEveryShaderAndProgram) {
  setUpLayers();
  std::vector<std::string> queries;
  for (const std::string& c : fake::bridge().calls)
    if (c.front() == '?') queries.push_back(c);
  EXPECT_THAT(queries,
              ElementsAreArray({"?shaderCompileStatus(2)", "?shaderCompileStatus(3)", "?programLinkStatus(4)",
                                "?shaderCompileStatus(6)", "?shaderCompileStatus(7)", "?programLinkStatus(8)"}));
}

// A set-up step that fails stops the set-up at once: the message names it,
// with the first line of the driver's log, and no OpenGL call follows.
TEST_F(DrawLayersTest, SetUpStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::int32_t loadResult;
    // Number of the shader whose compilation the fake reports as failed; 0 breaks none, since
    // object numbers start at 1.
    std::uint32_t brokenShader;
    std::uint32_t brokenProgram;
    std::string log;
    std::string message;
    std::string lastCall;
  };
  // The logs pin how the message is made: of two lines the second ("more") is dropped, trailing
  // blanks and the line end are trimmed, and with an empty log the message ends without a colon.
  const Case cases[] = {
      {"no entry points", 0, 0, 0, "", "cannot load the OpenGL entry points", "loadGlad"},
      {"grid vertex shader", 1, 2, 0, "0:2(1): error: syntax error, unexpected NEW_IDENTIFIER\n0:3(1): more\n",
       "the grid vertex shader does not compile: 0:2(1): error: syntax error, unexpected NEW_IDENTIFIER",
       "?shaderInfoLog(2)"},
      {"grid fragment shader, log with trailing blanks", 1, 3, 0, "error: no main  \r\n",
       "the grid fragment shader does not compile: error: no main", "?shaderInfoLog(3)"},
      {"grid program, empty log", 1, 0, 4, "", "the grid program does not link", "?programInfoLog(4)"},
      {"marker vertex shader", 1, 6, 0, "0:1(10): error: GLSL 3.00 ES is not supported",
       "the marker vertex shader does not compile: 0:1(10): error: GLSL 3.00 ES is not supported", "?shaderInfoLog(6)"},
      {"marker fragment shader", 1, 7, 0, "bad", "the marker fragment shader does not compile: bad",
       "?shaderInfoLog(7)"},
      {"marker program", 1, 0, 8, "error: fragment shader input `frag_col' has no matching output\n",
       "the marker program does not link: error: fragment shader input `frag_col' has no matching output",
       "?programInfoLog(8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each row needs its own reset; without it the object
    // numbers would run on and "shader 2" would exist in the first set-up alone.
    fake::reset();
    fake::bridge().loadResult = c.loadResult;
    fake::bridge().brokenShader = c.brokenShader;
    fake::bridge().brokenProgram = c.brokenProgram;
    fake::bridge().infoLog = c.log;
    try {
      setUpLayers();
      ADD_FAILURE() << "the set-up went on";
    } catch (const threads::Fail& failure) {
      EXPECT_EQ(failure.what(), c.message);
    }
    EXPECT_EQ(fake::bridge().calls.back(), c.lastCall);
  }
}

TEST_F(DrawLayersTest, LongLogIsCutToTheBuffer) {
  fake::bridge().brokenShader = 2;
  fake::bridge().infoLog = std::string(5000, 'x');
  try {
    setUpLayers();
    FAIL() << "the set-up went on";
  } catch (const threads::Fail& failure) {
    const std::string message = failure.what();
    EXPECT_EQ(message.rfind("the grid vertex shader does not compile: xxx", 0), 0u) << message;
    // The message's fixed part is 41 characters, so a length under 1100 leaves room for at most
    // 1058 of the log's 5000.
    EXPECT_LT(message.size(), 1100u);
  }
}

TEST_F(DrawLayersTest, DrawStepClearsThenDrawsGridThenMarker) {
  // Four distinct made-up numbers, so that a buffer taken for a program, or one layer for the
  // other, shows in the calls.
  const DrawLayers layers{.gridLayer = {11, 12}, .markerLayer = {21, 22}};
  for (const std::int32_t count : {0, 6}) {
    SCOPED_TRACE(count);
    fake::reset();
    drawFrame(layers, count);
    EXPECT_THAT(fake::bridge().calls, ElementsAreArray(fake::drawStepCalls(11, 12, 21, 22, count)));
  }
}

TEST(MarkerFloatCount, FitsASigned32BitCountOrFails) {
  constexpr std::size_t largest = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(markerFloatCount(0), 0);
  EXPECT_EQ(markerFloatCount(30), 30);
  EXPECT_EQ(markerFloatCount(largest), std::numeric_limits<std::int32_t>::max());
  // 2147483648 no longer fits: narrowed to 32 bits it would become a negative count, and the
  // largest size_t would become -1.
  EXPECT_THROW(markerFloatCount(largest + 1), threads::Fail);
  EXPECT_THROW(markerFloatCount(std::numeric_limits<std::size_t>::max()), threads::Fail);
}

TEST_F(DrawLayersTest, UploadReplacesTheMarkerBufferAndCountsWholeVertices) {
  const LayerHandles marker{21, 22};
  struct Case {
    std::size_t floats;
    std::int32_t vertices;
  };
  // Five floats make a vertex and the count rounds down: 32 / 5 gives 6, 4 / 5 gives 0. The upload
  // is not rounded: for 32 floats the buffer gets all 32, two of them beyond the last whole
  // vertex.
  for (const Case c : {Case{30, 6}, Case{0, 0}, Case{32, 6}, Case{4, 0}, Case{35, 7}}) {
    SCOPED_TRACE(c.floats);
    fake::reset();
    const std::vector<float> floats(c.floats, 0.5f);
    EXPECT_EQ(uploadMarker(marker, floats), c.vertices);
    EXPECT_THAT(fake::bridge().calls, ElementsAreArray({std::string("bindBuffer(21)"),
                                                        "bufferData(" + std::to_string(c.floats) + ", STATIC_DRAW)"}));
    ASSERT_EQ(fake::bridge().uploads.size(), 1u);
    EXPECT_EQ(fake::bridge().uploads[0], floats.data());
  }
}

}  // namespace
}  // namespace quadrel::scene
