// moveHandler and clickHandler: what one window-system callback posts.

#include "pointer/handlers.hpp"

#include "harness/case-name.hpp"
#include "tests/support/intake-support.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quadrel::pointer {
namespace {

// What one handler call leaves in an empty mailbox.
struct Posted {
  std::size_t count = 0;
  // Text that describe gives for the event polled; stays empty when the mailbox had none.
  std::string first;
};

// Runs the call inside runThreads on a mailbox of its own, with no other thread spawned here to
// take events, so what is counted and polled comes from this call alone.
template <class Call>
Posted postedBy(Call call) {
  PointerEventMailbox mailbox;
  Posted posted;
  runThreads([&] {
    call(mailbox);
    // Counted before the poll, so that taking an event cannot lower the number.
    posted.count = mailbox.size();
    if (auto event = mailbox.poll()) posted.first = describe(*event);
  });
  return posted;
}

struct MoveCase {
  std::int32_t x;
  std::int32_t y;
  const char* event;
};

class MoveHandler : public testing::TestWithParam<MoveCase> {};

TEST_P(MoveHandler, PostsOneMovedEventUnclipped) {
  const auto [x, y, event] = GetParam();
  // The init-captures copy x and y, because a C++17 lambda cannot capture structured bindings by
  // name.
  const Posted posted = postedBy([x = x, y = y](PointerEventMailbox& mailbox) { moveHandler(mailbox, x, y); });
  EXPECT_EQ(posted.count, 1u);
  EXPECT_EQ(posted.first, event);
}

// The ends of the 32-bit range show up clipping or narrowing on the way into the event.
constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();

// Positions with a negative or very large coordinate must come through unchanged: (-8, 100) is
// expected as "Moved(-8, 100)", not moved to an edge.
INSTANTIATE_TEST_SUITE_P(Positions, MoveHandler,
                         testing::Values(MoveCase{0, 0, "Moved(0, 0)"}, MoveCase{12, 499, "Moved(12, 499)"},
                                         MoveCase{-8, 100, "Moved(-8, 100)"}, MoveCase{600, -1, "Moved(600, -1)"},
                                         MoveCase{lowest, highest, "Moved(-2147483648, 2147483647)"}),
                         [](const testing::TestParamInfo<MoveCase>& info) {
                           // A test name may not hold a minus sign, so the raw numbers cannot be
                           // joined in directly.
                           return "X" + harness::caseName(info.param.x) + "Y" + harness::caseName(info.param.y);
                         });

// Buttons and actions as the window library reports them.
struct ClickCase {
  const char* name;
  int button;
  int action;
  const char* event;  // nullptr: nothing is posted
};

class ClickHandler : public testing::TestWithParam<ClickCase> {};

TEST_P(ClickHandler, PostsOnlyForTheLeftButton) {
  const ClickCase& c = GetParam();
  const Posted posted = postedBy([&](PointerEventMailbox& mailbox) { clickHandler(mailbox, c.button, c.action); });
  // A null event must not reach the string comparison, since comparing a std::string with a null
  // pointer is undefined.
  if (c.event == nullptr) {
    EXPECT_EQ(posted.count, 0u);
  } else {
    EXPECT_EQ(posted.count, 1u);
    EXPECT_EQ(posted.first, c.event);
  }
}

// LeftOtherAction passes GLFW_REPEAT, which GLFW reports for keys and not for mouse buttons: a
// left-button action other than GLFW_PRESS is expected to count as a release.
INSTANTIATE_TEST_SUITE_P(Buttons, ClickHandler,
                         testing::Values(ClickCase{"LeftPress", GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, "Clicked"},
                                         ClickCase{"LeftRelease", GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, "Released"},
                                         ClickCase{"LeftOtherAction", GLFW_MOUSE_BUTTON_LEFT, GLFW_REPEAT, "Released"},
                                         ClickCase{"RightPress", GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, nullptr},
                                         ClickCase{"RightRelease", GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, nullptr},
                                         ClickCase{"MiddlePress", GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, nullptr},
                                         ClickCase{"LastButtonPress", GLFW_MOUSE_BUTTON_LAST, GLFW_PRESS, nullptr}),
                         [](const testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::pointer
