// The drawing bridge's own arithmetic: byte sizes and the version string.

#include "bridge/gles3-export.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quadrel::bridge {
namespace {

TEST(DrawingBridgeSizes, CountsInFloatsBecomeBytesInPointerWidth) {
  constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(floatBytes(936), 3744);
  EXPECT_EQ(floatBytes(30), 120);
  EXPECT_EQ(floatBytes(0), 0);
  // 2147483647 * 4 does not fit in 32 bits, so the widening has to happen before the
  // multiplication.
  EXPECT_EQ(floatBytes(largest), std::ptrdiff_t{8589934588});
  // The smallest count whose size passes the 32-bit limit: 536870912 * 4 is 2147483648, one more
  // than the largest int32.
  EXPECT_EQ(floatBytes(largest / 4 + 1), std::ptrdiff_t{2147483648});
}

TEST(DrawingBridgeSizes, StrideIsScaledOffsetIsNot) {
  EXPECT_EQ(strideBytes(2), 8);
  EXPECT_EQ(strideBytes(5), 20);
  EXPECT_EQ(strideBytes(0), 0);
  EXPECT_EQ(offsetBytes(8), 8);
  EXPECT_EQ(offsetBytes(0), 0);
  // Sign-extended, not zero-extended, to pointer width.
  EXPECT_EQ(offsetBytes(-8), std::intptr_t{-8});
}

TEST(GlVersionString, ReadsMajorAndMinor) {
  struct Case {
    const char* text;
    GlVersion version;
  };
  // A version is two numbers joined by a dot, at the start or after an OpenGL ES prefix; what
  // follows is ignored. Anything else, null included, gives 0.0: "Mesa 4.5" shows that the text is
  // not searched for digits.
  const Case cases[] = {
      {"4.5 (Compatibility Profile) Mesa 22.3.6", {4, 5}},
      {"3.0 Mesa 22.3.6", {3, 0}},
      {"2.1.2 NVIDIA 340.108", {2, 1}},
      {"1.0", {1, 0}},
      {"10.12", {10, 12}},
      {"OpenGL ES 3.2 Mesa 22.3.6", {3, 2}},
      {"OpenGL ES-CM 1.1", {1, 1}},
      {"", {0, 0}},
      {"4", {0, 0}},
      {"4.", {0, 0}},
      {".5", {0, 0}},
      {"Mesa 4.5", {0, 0}},
      {nullptr, {0, 0}},
  };
  for (const Case& c : cases) {
    // The trace message cannot be built from a null pointer, hence the substitute.
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    const GlVersion version = parseGlVersion(c.text);
    EXPECT_EQ(version.major, c.version.major);
    EXPECT_EQ(version.minor, c.version.minor);
  }
}

// The minor number can have two digits, so 1.10 against 2.0 catches a comparison by major * 10 +
// minor, which would make both 20.
TEST(GlVersionString, VersionsOrderByMajorThenMinor) {
  // Which groups of entry points a context includes follows from this order.
  EXPECT_LT((GlVersion{1, 10}), (GlVersion{2, 0}));
  EXPECT_LT((GlVersion{2, 0}), (GlVersion{2, 1}));
  EXPECT_GE((GlVersion{3, 0}), (GlVersion{2, 1}));
}

}  // namespace
}  // namespace quadrel::bridge
