// Faults that come from other parts of the desktop: another X client
// destroying the program's window, and an OpenGL driver that lacks a
// function the program needs, each of which ends the program with status 1
// and one line on standard error; and a drag from a source window that has
// gone and a forged selection request, which the program outlives.

#include "expected-lines.hpp"
#include "marker-expectation.hpp"
#include "quadrel-session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// After the test framework, whose names Xlib's macros (None, Bool) spoil.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#ifndef QUADREL_WITHHOLD_GL_ENTRY_POINT
#error "QUADREL_WITHHOLD_GL_ENTRY_POINT must name the library that hides an OpenGL function"
#endif

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// The window goes while the program draws into it: the next frame's
// requests on it are refused, and the program says so in one line of its
// own. What it printed before stays.
TEST(OtherClients, DestroyingTheWindowEndsTheProgramWithOneLineAndStatusOne) {
  QuadrelSession session;
  session.pointerTo(250, 250);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();

  XDestroyWindow(session.x().raw(), session.window());
  session.x().sync();

  EXPECT_EQ(session.waitForEndAndCheck("its window was destroyed",
                                       {.status = 1, .stderrText = leftToTheTest, .lines = ExpectedLines{moved}}),
            "");
  const std::string err = session.program().stderrText();
  EXPECT_EQ(countLines(err), 1u) << err;
  EXPECT_TRUE(err.starts_with("unhandled exception: Fail: X error ")) << err;
  EXPECT_TRUE(err.find("BadDrawable") != std::string::npos || err.find("BadWindow") != std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
}

// A drag over the window from a source that no window is (it quit or
// crashed mid-drag, or another client names any id it likes). The window
// library answers the source (XdndStatus, XdndFinished) and, when the source
// says it offers more than three types, reads its type list; the server
// refuses each of those requests, and the refusals are about another
// client's window, not the program's.
struct VanishedDragSource {
  const char* name;
  bool typeList;  // XdndEnter's "more than three types" flag
};

void PrintTo(const VanishedDragSource& c, std::ostream* os) { *os << c.name; }

class VanishedDragSourceTest : public ::testing::TestWithParam<VanishedDragSource> {};

TEST_P(VanishedDragSourceTest, IsNotTheProgramsFailure) {
  QuadrelSession session;
  Display* x = session.x().raw();
  const Atom atom = XInternAtom(x, "XdndAware", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* version = nullptr;
  XGetWindowProperty(x, session.window(), atom, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &version);
  const bool aware = count == 1;
  if (version != nullptr) XFree(version);
  ASSERT_TRUE(aware) << "the window does not take part in drags";

  // An id of this test's connection that no window has any longer.
  const Window source = XCreateSimpleWindow(x, session.x().root(), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(x, source);
  const XDisplay::Point origin = session.windowOrigin();
  const auto send = [&](const char* message, long data1, long data2) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = session.window();
    event.xclient.message_type = XInternAtom(x, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = data1;
    event.xclient.data.l[2] = data2;
    if (std::string(message) == "XdndEnter") {
      event.xclient.data.l[2] = static_cast<long>(XInternAtom(x, "text/plain", False));
      event.xclient.data.l[3] = static_cast<long>(XInternAtom(x, "UTF8_STRING", False));
    }
    if (std::string(message) == "XdndPosition")
      event.xclient.data.l[4] = static_cast<long>(XInternAtom(x, "XdndActionCopy", False));
    XSendEvent(x, session.window(), False, NoEventMask, &event);
  };
  const long enter = (5L << 24) | (GetParam().typeList ? 1 : 0);
  const long at = static_cast<long>(origin.x + 130) << 16 | (origin.y + 370);
  for (const char* end : {"XdndLeave", "XdndDrop"}) {
    send("XdndEnter", enter, 0);
    send("XdndPosition", 0, at);
    send(end, 0, CurrentTime);
  }
  session.x().sync();

  // The drag's position counts as the pointer's; then the pointer itself.
  ASSERT_TRUE(session.waitForLines(1)) << session.report();
  session.pointerTo(250, 250);
  ASSERT_TRUE(session.waitForLines(2)) << session.report();
  const Image image =
      session.waitForScreen([](const Image& i) { return markerMismatch(i, Hue::Red, 250, 250).empty(); });
  EXPECT_EQ(markerMismatch(image, Hue::Red, 250, 250), "");

  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = ExpectedLines{moved, moved}}), "");
}

INSTANTIATE_TEST_SUITE_P(OtherClients, VanishedDragSourceTest,
                         ::testing::Values(VanishedDragSource{"ThreeTypes", false},
                                           VanishedDragSource{"TypeList", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another client asks the window for a selection the program never owns:
// the server sends such a request only to a selection's owner, so this one
// is forged, sent with XSendEvent. The window library would answer it with
// the clipboard text it never had (a null string for the text targets,
// which killed the program), or with the list of its targets; the program
// drops the request unanswered and runs on. Both selections, to the
// window's own id.
class ForgedSelectionRequestTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ForgedSelectionRequestTest, IsDroppedUnansweredAndTheProgramRunsOn) {
  QuadrelSession session;
  Display* x = session.x().raw();
  const Window requestor = XCreateSimpleWindow(x, session.x().root(), 0, 0, 1, 1, 0, 0, 0);
  for (const char* selection : {"CLIPBOARD", "PRIMARY"}) {
    XEvent event{};
    event.xselectionrequest.type = SelectionRequest;
    event.xselectionrequest.owner = session.window();
    event.xselectionrequest.requestor = requestor;
    event.xselectionrequest.selection = XInternAtom(x, selection, False);
    event.xselectionrequest.target = XInternAtom(x, GetParam(), False);
    event.xselectionrequest.property = XInternAtom(x, "QUADREL_TEST_SELECTION", False);
    event.xselectionrequest.time = CurrentTime;
    XSendEvent(x, session.window(), False, NoEventMask, &event);
  }
  session.x().sync();

  // The program takes its events in order: once the square has followed
  // the motion sent after the requests, an answer to them would be here.
  session.pointerTo(250, 250);
  ASSERT_TRUE(session.waitForLines(1)) << session.report();
  const Image image =
      session.waitForScreen([](const Image& i) { return markerMismatch(i, Hue::Red, 250, 250).empty(); });
  EXPECT_EQ(markerMismatch(image, Hue::Red, 250, 250), "") << session.report();
  session.x().sync();
  XEvent answer{};
  EXPECT_FALSE(XCheckTypedWindowEvent(x, requestor, SelectionNotify, &answer)) << "the request was answered";
  XDestroyWindow(x, requestor);

  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = ExpectedLines{moved}}), "");
}

INSTANTIATE_TEST_SUITE_P(OtherClients, ForgedSelectionRequestTest,
                         ::testing::Values("UTF8_STRING", "STRING", "TARGETS", "MULTIPLE"),
                         [](const auto& info) { return std::string(info.param); });

// The driver finds no function of that name: start-up stops before the
// first drawing call and names it.
class MissingEntryPointTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingEntryPointTest, EndsStartUpWithStatusOneAndNamesIt) {
  const std::string name = GetParam();
  const XvfbServer server;
  std::string preload = QUADREL_WITHHOLD_GL_ENTRY_POINT;
  // The sanitizer run preloads a library of its own.
  if (const char* already = std::getenv("LD_PRELOAD"); already != nullptr && *already != '\0')
    preload = std::string(already) + ":" + preload;
  const auto program = launchQuadrel({{"DISPLAY", server.display()},
                                      {"WAYLAND_DISPLAY", std::nullopt},
                                      {"LD_PRELOAD", preload},
                                      {"QUADREL_WITHHELD_GL_ENTRY_POINT", name}});

  EXPECT_EQ(
      waitForEndAndCheck(
          *program, "its start without " + name,
          {.status = 1,
           .stderrText = "unhandled exception: Fail: cannot load the OpenGL entry points: " + name + " is missing\n",
           .lines = {}},
          startTimeout),
      "");
}

// The version query, the first upload, a per-frame call, and one that the
// program never calls (loadGlad vouches for every function of the bridge).
INSTANTIATE_TEST_SUITE_P(Driver, MissingEntryPointTest,
                         ::testing::Values("glGetString", "glBufferData", "glUseProgram", "glUniform4f"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quadrel::reliability
