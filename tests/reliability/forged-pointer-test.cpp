// Pointer input that another client forges: motion, button and crossing
// events sent to the program's window with XSendEvent, which the X server
// marks as sent. The window library would take each for the user's own,
// with a line per event and the square moved; the program drops them, and
// only real input (from a device, or XTest here) gives lines.

#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// After the test framework, whose names Xlib's macros (None, Bool) spoil.
#include <X11/Xlib.h>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// A client of the program's display of its own, so that the events it
// selects for its fence stay out of the session's connection.
class PointerForger {
 public:
  explicit PointerForger(QuadrelSession& session)
      : session_(session), x_(XOpenDisplay(session.server().display().c_str())) {
    if (x_ == nullptr) throw std::runtime_error("cannot connect to " + session.server().display());
    // The window library answers a ping by sending it to the root window
    // for whoever selects its substructure there.
    XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
    XSync(x_, False);
  }
  ~PointerForger() { XCloseDisplay(x_); }
  PointerForger(const PointerForger&) = delete;
  PointerForger& operator=(const PointerForger&) = delete;

  // An event of `type` at (x, y) of the window, sent with XSendEvent: to
  // the window's own client, whatever the window selected.
  void send(int type, int x, int y, unsigned button = 0) {
    const XDisplay::Point origin = session_.windowOrigin();
    XEvent event{};
    event.type = type;
    event.xany.window = session_.window();
    switch (type) {
      case MotionNotify:
        fillPointerFields(event.xmotion, x, y, origin);
        event.xmotion.is_hint = NotifyNormal;
        break;
      case ButtonPress:
      case ButtonRelease:
        fillPointerFields(event.xbutton, x, y, origin);
        event.xbutton.button = button;
        if (type == ButtonRelease) event.xbutton.state = Button1Mask;
        break;
      case EnterNotify:
      case LeaveNotify:
        fillPointerFields(event.xcrossing, x, y, origin);
        event.xcrossing.mode = NotifyNormal;
        event.xcrossing.detail = NotifyAncestor;
        event.xcrossing.focus = True;
        break;
      default:
        throw std::logic_error("not a pointer event");
    }
    XSendEvent(x_, session_.window(), False, NoEventMask, &event);
  }

  // Returns once the window library has handled every event sent before:
  // it answers a _NET_WM_PING in the order of the events it takes, so its
  // answer comes after it has acted on the forged events (and run the
  // program's handlers for any it took). False when no answer came.
  bool fence(milliseconds timeout) {
    const Atom protocols = XInternAtom(x_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(x_, "_NET_WM_PING", False);
    const long stamp = ++pings_;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = session_.window();
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(session_.window());
    XSendEvent(x_, session_.window(), False, NoEventMask, &event);
    XFlush(x_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (XPending(x_) > 0) {
        XEvent answer{};
        XNextEvent(x_, &answer);
        if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
            answer.xclient.data.l[0] == static_cast<long>(ping) && answer.xclient.data.l[1] == stamp)
          return true;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd watched{ConnectionNumber(x_), POLLIN, 0};
      ::poll(&watched, 1, static_cast<int>(left));
    }
  }

 private:
  template <class PointerEvent>
  void fillPointerFields(PointerEvent& e, int x, int y, XDisplay::Point origin) {
    e.root = DefaultRootWindow(x_);
    e.subwindow = None;
    e.time = CurrentTime;
    e.x = x;
    e.y = y;
    e.x_root = origin.x + x;
    e.y_root = origin.y + y;
    e.same_screen = True;
  }

  QuadrelSession& session_;
  Display* x_;
  long pings_ = 0;
};

// Where the forged events point: a place that snaps to the grid (at
// (125, 375)) far from where the real pointer rests, so a square that
// followed them would be seen; and the place next to it, so that a run of
// motions alternating between the two changes the position each time.
constexpr int forgedX = 130;
constexpr int forgedY = 370;
constexpr int restX = 250;
constexpr int restY = 250;

struct ForgedInput {
  const char* name;
  bool underWindowManager;
  void (*forge)(PointerForger&);
};

void PrintTo(const ForgedInput& c, std::ostream* os) { *os << c.name; }

class ForgedPointerInputTest : public ::testing::TestWithParam<ForgedInput> {};

// The real pointer rests on the square; the forged events follow, then the
// fence. For a second after it the square must stay as it was, pixel for
// pixel, with no line. Then a real motion to a place that snaps where the
// square is: its line is the second and last (the program takes its
// events in order, so any forged event's line would come before it).
TEST_P(ForgedPointerInputTest, GivesNoLineAndLeavesTheSquare) {
  constexpr milliseconds settle{1000};
  SessionOptions options;
  options.windowManager = GetParam().underWindowManager;
  QuadrelSession session(options);
  session.pointerTo(restX, restY);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();
  const Image before =
      session.waitForScreen([](const Image& i) { return markerMismatch(i, Hue::Red, restX, restY).empty(); });
  ASSERT_EQ(markerMismatch(before, Hue::Red, restX, restY), "") << session.report();

  bool squareChanged = false;
  {
    PointerForger forger(session);
    GetParam().forge(forger);
    ASSERT_TRUE(forger.fence(eventTimeout)) << "the window library never answered the ping\n" << session.report();
    const Image after = session.waitForScreen([&before](const Image& i) { return !(i == before); }, settle);
    squareChanged = !(after == before);
    if (squareChanged) keepScreenshotOnFailure(after, "forged-pointer-square");
  }
  EXPECT_FALSE(squareChanged) << "the square moved or changed colour with no real input";
  EXPECT_EQ(session.lines(), std::vector<std::string>{moved}) << session.report();

  session.pointerTo(restX + 2, restY);
  ASSERT_TRUE(session.waitForLines(2)) << session.report();
  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = ExpectedLines{moved, moved}}), "");
  std::cout << "forged " << GetParam().name << ": " << session.lines().size() - 2
            << " lines of its own at the close, the square " << (squareChanged ? "changed" : "unchanged") << "\n";
}

void forgeMotions(PointerForger& f, int count) {
  for (int i = 0; i < count; ++i) f.send(MotionNotify, forgedX + i % 2, forgedY);
}

INSTANTIATE_TEST_SUITE_P(
    OtherClients, ForgedPointerInputTest,
    ::testing::Values(ForgedInput{"Motion", false, [](PointerForger& f) { forgeMotions(f, 1); }},
                      ForgedInput{"MotionUnderAWindowManager", true, [](PointerForger& f) { forgeMotions(f, 1); }},
                      ForgedInput{"ButtonPressAndRelease", false,
                                  [](PointerForger& f) {
                                    f.send(ButtonPress, forgedX, forgedY, Button1);
                                    f.send(ButtonRelease, forgedX, forgedY, Button1);
                                  }},
                      ForgedInput{"Enter", false, [](PointerForger& f) { f.send(EnterNotify, forgedX, forgedY); }},
                      ForgedInput{"Leave", false, [](PointerForger& f) { f.send(LeaveNotify, forgedX, forgedY); }},
                      ForgedInput{"FloodOf10000Motions", false, [](PointerForger& f) { forgeMotions(f, 10000); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Real input, through XTest as from a device, still gives every line: the
// pointer comes into the window from outside, moves, presses and releases
// the left button, and leaves again; the square follows, blue while the
// button is down.
TEST(RealPointerInput, GivesEveryLine) {
  constexpr int motions = 200;
  QuadrelSession session;
  ExpectedLines expected;
  for (int i = 0; i < motions; ++i) {
    session.pointerTo(100 + i, restY);
    expected.add(moved);
  }
  ASSERT_TRUE(session.waitForLines(expected.count())) << session.report();
  const int lastX = 100 + motions - 1;  // 299: snaps to 300
  session.press();
  expected.add(clicked);
  ASSERT_TRUE(session.waitForLines(expected.count())) << session.report();
  Image image = session.waitForScreen([&](const Image& i) { return markerMismatch(i, Hue::Blue, 300, restY).empty(); });
  EXPECT_EQ(markerMismatch(image, Hue::Blue, 300, restY), "") << "the pointer was at x " << lastX;
  session.release();
  expected.add(released);
  ASSERT_TRUE(session.waitForLines(expected.count())) << session.report();
  image = session.waitForScreen([&](const Image& i) { return markerMismatch(i, Hue::Red, 300, restY).empty(); });
  EXPECT_EQ(markerMismatch(image, Hue::Red, 300, restY), "");
  session.parkPointer();
  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = expected}), "");
}

}  // namespace
}  // namespace quadrel::reliability
