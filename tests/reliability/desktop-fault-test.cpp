// Faults that come from other parts of the desktop: another X client
// destroying the program's window, and an OpenGL driver that lacks a
// function the program needs, each of which ends the program with status 1
// and one line on standard error; and another client's forged events and
// properties (selection requests, drags and drops, the window manager's
// state), which the program outlives without a line.

#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"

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

// Another client sends the window events, or sets properties on it, that
// the window library would act on and the program has no use for: a
// selection request (the program owns no selection), a drag (it takes no
// drops) and its data, and the window manager's state. The library trusted
// their content: it read a property of the size and format the sender chose
// (a list of atoms in 8-bit items, a list of files without an end), asked
// about or answered windows the sender named (none, one gone, one of the
// program's own ids), and took a drag's position for the pointer's. The
// program drops them before the library sees them and runs on: no line,
// the square follows the pointer, nothing answers the sender, and the
// close ends it with status 0 and nothing on standard error.
class Forger {
 public:
  explicit Forger(QuadrelSession& session)
      : session(session), x(session.x().raw()), own(XCreateSimpleWindow(x, session.x().root(), 0, 0, 1, 1, 0, 0, 0)) {}
  ~Forger() { XDestroyWindow(x, own); }

  Atom atom(const char* name) const { return XInternAtom(x, name, False); }

  void sendToWindow(XEvent& event) const { XSendEvent(x, session.window(), False, NoEventMask, &event); }

  void clientMessage(const char* type, long l0, long l1 = 0, long l2 = 0, long l3 = 0, long l4 = 0) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = session.window();
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    sendToWindow(event);
  }

  // XDND version 5 from `source`: an enter (with the flag that the types
  // are in the source's XdndTypeList, or with two text types inline), a
  // position at (x, y) of the window, and its end.
  void dragEnter(Window source, bool typeList) const {
    clientMessage("XdndEnter", static_cast<long>(source), (5L << 24) | (typeList ? 1 : 0),
                  static_cast<long>(atom("text/plain")), static_cast<long>(atom("UTF8_STRING")));
  }
  void dragPosition(Window source, int windowX, int windowY) const {
    const XDisplay::Point origin = session.windowOrigin();
    clientMessage("XdndPosition", static_cast<long>(source), 0,
                  static_cast<long>(origin.x + windowX) << 16 | (origin.y + windowY), CurrentTime,
                  static_cast<long>(atom("XdndActionCopy")));
  }
  void dragEnd(Window source, const char* end) const { clientMessage(end, static_cast<long>(source), 0, CurrentTime); }

  // Bytes in a property of a window, as another client may set on any.
  void setProperty(Window window, const char* property, Atom type, const std::string& bytes) const {
    XChangeProperty(x, window, atom(property), type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  }

  void selectionRequest(const char* selection, const char* target) const {
    XEvent event{};
    event.xselectionrequest.type = SelectionRequest;
    event.xselectionrequest.owner = session.window();
    event.xselectionrequest.requestor = own;
    event.xselectionrequest.selection = atom(selection);
    event.xselectionrequest.target = atom(target);
    event.xselectionrequest.property = atom("QUADREL_TEST_SELECTION");
    event.xselectionrequest.time = CurrentTime;
    sendToWindow(event);
  }
  // That the selection was converted into the window's property.
  void selectionNotify(const char* property, Atom target) const {
    XEvent event{};
    event.xselection.type = SelectionNotify;
    event.xselection.requestor = session.window();
    event.xselection.selection = atom("XdndSelection");
    event.xselection.target = target;
    event.xselection.property = atom(property);
    event.xselection.time = CurrentTime;
    sendToWindow(event);
  }

  QuadrelSession& session;
  Display* x;
  // The forger's own window: a requestor or drag source, which an answer
  // would go to.
  const Window own;
};

// An id of the test's connection that no window has any longer.
Window goneWindow(const Forger& f) {
  const Window gone = XCreateSimpleWindow(f.x, f.session.x().root(), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(f.x, gone);
  return gone;
}

// 200 KB of one byte, as a property of 8-bit items.
const std::string bytes200k(200 * 1024, 'A');

struct ForgedTraffic {
  const char* name;
  bool underWindowManager;  // openbox there before the program starts
  void (*forge)(const Forger&);
};

void PrintTo(const ForgedTraffic& c, std::ostream* os) { *os << c.name; }

class ForgedTrafficTest : public ::testing::TestWithParam<ForgedTraffic> {};

// The session's report, after how the program ended if it has.
std::string stateOf(QuadrelSession& session) {
  const auto status = session.program().waitForExit(milliseconds(0));
  if (status) session.program().waitForOutputEnd(exitTimeout);
  return (status ? "the program ended with " + status->describe() : std::string("the program runs")) + "\n" +
         session.report();
}

// The program takes its events in order: once the square has followed the
// motion sent after the forged traffic, the traffic has been dealt with.
TEST_P(ForgedTrafficTest, IsDroppedAndTheProgramRunsOnWithoutALine) {
  SessionOptions options;
  options.windowManager = GetParam().underWindowManager;
  QuadrelSession session(options);
  {
    const Forger forger(session);
    GetParam().forge(forger);
    session.x().sync();

    session.pointerTo(250, 250);
    ASSERT_TRUE(session.waitForLines(1)) << stateOf(session);
    const Image image =
        session.waitForScreen([](const Image& i) { return markerMismatch(i, Hue::Red, 250, 250).empty(); });
    EXPECT_EQ(markerMismatch(image, Hue::Red, 250, 250), "") << session.report();
    EXPECT_EQ(session.lines(), std::vector<std::string>{moved}) << session.report();
    session.x().sync();
    XEvent answer{};
    EXPECT_FALSE(XCheckTypedWindowEvent(forger.x, forger.own, SelectionNotify, &answer)) << "a selection was given";
    EXPECT_FALSE(XCheckTypedWindowEvent(forger.x, forger.own, ClientMessage, &answer)) << "the drag was answered";
  }

  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = ExpectedLines{moved}}), "");
}

// A selection request for a target, on both selections, to the window's
// own id; the library's answer for a text target read through a null
// pointer.
void selectionRequests(const Forger& f, const char* target) {
  for (const char* selection : {"CLIPBOARD", "PRIMARY"}) f.selectionRequest(selection, target);
}

// Drags over the window that each end one way and then the other.
void dragsFrom(const Forger& f, Window source, bool typeList) {
  for (const char* end : {"XdndLeave", "XdndDrop"}) {
    f.dragEnter(source, typeList);
    f.dragPosition(source, 130, 370);
    f.dragEnd(source, end);
  }
}

// A drag from the forger's own window whose position goes round the window.
void dragAround(const Forger& f) {
  f.dragEnter(f.own, false);
  for (int i = 0; i < 9; ++i) f.dragPosition(f.own, 60 + 40 * i, 400 - 30 * i);
  f.dragEnd(f.own, "XdndLeave");
}

INSTANTIATE_TEST_SUITE_P(
    OtherClients, ForgedTrafficTest,
    ::testing::Values(
        ForgedTraffic{"SelectionRequestForUtf8String", false,
                      [](const Forger& f) { selectionRequests(f, "UTF8_STRING"); }},
        ForgedTraffic{"SelectionRequestForString", false, [](const Forger& f) { selectionRequests(f, "STRING"); }},
        ForgedTraffic{"SelectionRequestForTargets", false, [](const Forger& f) { selectionRequests(f, "TARGETS"); }},
        ForgedTraffic{"SelectionRequestForMultiple", false, [](const Forger& f) { selectionRequests(f, "MULTIPLE"); }},
        // Read as 64-bit atoms: eight times past the end.
        ForgedTraffic{"DragWhoseTypeListIsOfBytes", false,
                      [](const Forger& f) {
                        f.setProperty(f.own, "XdndTypeList", XA_ATOM, bytes200k);
                        f.dragEnter(f.own, true);
                      }},
        // The list of files' parser looks for the '/' after "file://".
        ForgedTraffic{"DropOfAFileUriWithoutASlash", false,
                      [](const Forger& f) {
                        const Atom uriList = f.atom("text/uri-list");
                        f.setProperty(f.session.window(), "XdndSelection", uriList,
                                      "file://" + std::string(4 * 1024 * 1024, 'a'));
                        f.selectionNotify("XdndSelection", uriList);
                      }},
        ForgedTraffic{"DropOfATypeThatIsNoAtom", false,
                      [](const Forger& f) { f.selectionNotify("XdndSelection", 0x1fffffff); }},
        ForgedTraffic{"DragFromNoWindowWithATypeList", false, [](const Forger& f) { f.dragEnter(None, true); }},
        // An id in the range of the program's own connection: the answer's
        // refusal looks like a fault of the program's.
        ForgedTraffic{"DragFromAnIdOfTheProgramsOwn", false,
                      [](const Forger& f) {
                        const Window ownRange = f.session.window() | 0xffff;
                        f.dragEnter(ownRange, false);
                        f.dragPosition(ownRange, 130, 370);
                      }},
        ForgedTraffic{"DragsFromAGoneSource", false, [](const Forger& f) { dragsFrom(f, goneWindow(f), false); }},
        ForgedTraffic{"DragsFromAGoneSourceWithATypeList", false,
                      [](const Forger& f) { dragsFrom(f, goneWindow(f), true); }},
        ForgedTraffic{"DragPositions", false, dragAround},
        ForgedTraffic{"DragPositionsUnderAWindowManager", true, dragAround},
        // Read as a list of 64-bit atoms once a window manager says it
        // keeps the state.
        ForgedTraffic{"WindowManagerStateOfBytes", true,
                      [](const Forger& f) { f.setProperty(f.session.window(), "_NET_WM_STATE", XA_ATOM, bytes200k); }}),
    [](const auto& info) { return std::string(info.param.name); });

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
