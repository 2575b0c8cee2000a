// The X11 guard against the real window library on an X display: the
// handlers of X errors, and the events that another client sends to the
// window, dropped or kept as they are taken off the library's connection.

#include "bridge/x11-guard.hpp"

#include "tests/bridge/gl-test-window.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// After the test framework, whose names Xlib's macros (None, Bool) spoil;
// Xlibint.h, for a raw request, last of all.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

// The window library's X connection and window, as glfw3native.h declares
// them (which would also need the headers of the RandR extension).
extern "C" Display* glfwGetX11Display();
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace quadrel::bridge {
namespace {

using namespace quadrel::harness;

// Installed before the window is opened, as start-up does, the handler is
// still the one in force after the library's own calls (some of which set
// a handler of their own for a while) and a few frames: a refused request
// then ends the process with one line.
TEST(X11GuardDeathTest, XErrorHandlerEndsTheProcessWithOneLineNamingTheError) {
  const auto refusedRequestAfterSomeFrames = [] {
    if (init() == 0) std::exit(2);
    setDisplayLostHandler();
    setXErrorHandler();
    GLFWwindow* window = openTestWindow();
    if (window == nullptr || loadGlad() == 0) std::exit(2);
    for (int frame = 0; frame < 3; ++frame) {
      clear();
      pollEvents();
      swapBuffers(window);
    }
    // Xlib has one error handler for all connections of the process.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) std::exit(2);
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    XMapWindow(display, gone);
    XSync(display, False);
    std::exit(3);  // not reached while the handler is in force
  };
  EXPECT_EXIT(refusedRequestAfterSomeFrames(), ::testing::ExitedWithCode(1),
              ::testing::Eq("unhandled exception: Fail: X error BadWindow (invalid Window parameter) in request "
                            "X_MapWindow\n"));
}

// The handler on two connections of this process, the program's own and
// another client's: whose resource the refused request names decides
// whether the process goes on.
struct RefusedRequest {
  const char* name;
  void (*make)(Display* own, Display* other);
  const char* message;  // the line that ends the process; null: it goes on
};

void PrintTo(const RefusedRequest& c, std::ostream* os) { *os << c.name; }

Window goneWindowOf(Display* display) {
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XSync(display, False);
  return gone;
}

Pixmap gonePixmapOf(Display* display) {
  const Pixmap gone = XCreatePixmap(display, DefaultRootWindow(display), 1, 1,
                                    static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
  XFreePixmap(display, gone);
  XSync(display, False);
  return gone;
}

// A request with major opcode 128, the lowest that belongs to extensions,
// and a minor one that no extension has.
void sendExtensionRequest128(Display* dpy) {
  LockDisplay(dpy);
  xReq* request = static_cast<xReq*>(_XGetRequest(dpy, 128, sizeof(xReq)));
  request->data = 250;
  UnlockDisplay(dpy);
  SyncHandle();
}

class XErrorHandlerDeathTest : public ::testing::TestWithParam<RefusedRequest> {};

TEST_P(XErrorHandlerDeathTest, EndsTheProcessOnlyForAnErrorThatIsNotAboutAnotherClientsResource) {
  const RefusedRequest& c = GetParam();
  // Held where the leak checker of sanitizer builds finds them at the exit,
  // also when the exit comes from inside Xlib; volatile keeps the stores.
  static Display* volatile own = nullptr;
  static Display* volatile other = nullptr;
  const auto refuse = [&c] {
    // The guard applies once the window library has chosen X11.
    if (init() == 0) std::exit(2);
    setXErrorHandler();
    own = XOpenDisplay(nullptr);
    other = XOpenDisplay(nullptr);
    if (own == nullptr || other == nullptr) std::exit(2);
    c.make(own, other);
    XSync(own, False);
    std::exit(0);
  };
  if (c.message == nullptr) EXPECT_EXIT(refuse(), ::testing::ExitedWithCode(0), ::testing::Eq(""));
  else EXPECT_EXIT(refuse(), ::testing::ExitedWithCode(1), ::testing::Eq(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Resources, XErrorHandlerDeathTest,
    ::testing::Values(
        RefusedRequest{"AnotherClientsWindowGone",
                       [](Display* own, Display* other) { XMapWindow(own, goneWindowOf(other)); }, nullptr},
        RefusedRequest{"AnotherClientsPixmapGone",
                       [](Display* own, Display* other) { XFreePixmap(own, gonePixmapOf(other)); }, nullptr},
        RefusedRequest{"OwnWindowGone", [](Display* own, Display*) { XMapWindow(own, goneWindowOf(own)); },
                       "unhandled exception: Fail: X error BadWindow (invalid Window parameter) in request "
                       "X_MapWindow\n"},
        RefusedRequest{"NoWindow", [](Display* own, Display*) { XMapWindow(own, None); },
                       "unhandled exception: Fail: X error BadWindow (invalid Window parameter) in request "
                       "X_MapWindow\n"},
        // A bad depth: its number, in resourceid, lies in the range of the
        // server's own ids, which is not this connection's.
        RefusedRequest{"NotAboutAResource",
                       [](Display* own, Display*) { XCreatePixmap(own, DefaultRootWindow(own), 1, 1, 3); },
                       "unhandled exception: Fail: X error BadValue (integer parameter out of range for operation) "
                       "in request X_CreatePixmap\n"},
        // Extension requests are named by their numbers, from 128 on.
        RefusedRequest{"ExtensionRequest128", [](Display* own, Display*) { sendExtensionRequest128(own); },
                       "unhandled exception: Fail: X error BadRequest (invalid request code or no such operation) "
                       "in extension request 128.250\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// What another client can send to the program's window, and whether the
// guard lets it reach the window library's queue: dropped are the events
// the program has no use for and whose content the library trusts; kept
// are the window manager's and the close request, and any other client
// message or property change.
enum class Forged {
  clientMessage,
  propertyChange,
  selectionRequest,
  selectionNotify,
  configure,
  focusIn,
  map,
  motion,
  buttonPress,
  buttonRelease,
  enter,
  leave
};

struct ForgedEvent {
  const char* name;
  Forged kind;
  // The message type, the changed property, the asked-for selection, or
  // the converted property; null for the other kinds.
  const char* atom;
  // A client message's first datum (WM_PROTOCOLS' protocol), or the
  // selection that a notification is about.
  const char* protocol;
  bool kept;
};

void PrintTo(const ForgedEvent& c, std::ostream* os) { *os << c.name; }

int eventType(Forged kind) {
  switch (kind) {
    case Forged::clientMessage:
      return ClientMessage;
    case Forged::propertyChange:
      return PropertyNotify;
    case Forged::selectionRequest:
      return SelectionRequest;
    case Forged::selectionNotify:
      return SelectionNotify;
    case Forged::configure:
      return ConfigureNotify;
    case Forged::focusIn:
      return FocusIn;
    case Forged::map:
      return MapNotify;
    case Forged::motion:
      return MotionNotify;
    case Forged::buttonPress:
      return ButtonPress;
    case Forged::buttonRelease:
      return ButtonRelease;
    case Forged::enter:
      return EnterNotify;
    case Forged::leave:
      return LeaveNotify;
  }
  return 0;
}

// A client message's datum when it has no protocol.
constexpr long mark = 0x51ad;

Atom atomOf(Display* display, const char* name) { return name != nullptr ? XInternAtom(display, name, False) : None; }

// Each event is forged twice, without the guard and with it, and each time
// it carries its round (1 or 2) where the queue's copy shows it. Xlib
// reuses the queue's slots, so a kept event could otherwise be the first
// round's remains in a slot that a converter queued without filling it in.
//
// Sends the event to `window` as another client would: a property change
// through the server (set in the first round, deleted in the second),
// everything else with XSendEvent, which hands it to the window's owner
// whatever the window selected.
void forge(Display* other, Window window, const ForgedEvent& c, int round) {
  const Atom atom = atomOf(other, c.atom);
  if (c.kind == Forged::propertyChange) {
    const Atom value = XA_ATOM;
    if (round == 1)
      XChangeProperty(other, window, atom, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value),
                      1);
    else XDeleteProperty(other, window, atom);
    return;
  }
  XEvent event{};
  event.type = eventType(c.kind);
  event.xany.window = window;
  switch (c.kind) {
    case Forged::clientMessage:
      event.xclient.message_type = atom;
      event.xclient.format = 32;
      event.xclient.data.l[0] = c.protocol != nullptr ? static_cast<long>(atomOf(other, c.protocol)) : mark;
      event.xclient.data.l[1] = CurrentTime;
      event.xclient.data.l[4] = round;
      break;
    case Forged::selectionRequest:
      event.xselectionrequest.owner = window;
      event.xselectionrequest.requestor = DefaultRootWindow(other);
      event.xselectionrequest.selection = atom;
      event.xselectionrequest.target = XInternAtom(other, "UTF8_STRING", False);
      event.xselectionrequest.property = XInternAtom(other, "QUADREL_TEST_SELECTION", False);
      event.xselectionrequest.time = static_cast<Time>(round);
      break;
    case Forged::selectionNotify:
      event.xselection.requestor = window;
      event.xselection.selection = atomOf(other, c.protocol);
      event.xselection.target = atom == atomOf(other, "XdndSelection") ? atomOf(other, "text/uri-list") : atom;
      event.xselection.property = atom;
      event.xselection.time = static_cast<Time>(round);
      break;
    case Forged::configure:
      event.xconfigure.event = window;
      event.xconfigure.window = window;
      event.xconfigure.x = round;
      event.xconfigure.width = 500;
      event.xconfigure.height = 500;
      break;
    case Forged::focusIn:
      event.xfocus.mode = NotifyNormal;
      event.xfocus.detail = round == 1 ? NotifyNonlinear : NotifyAncestor;
      break;
    case Forged::map:
      event.xmap.event = window;
      event.xmap.window = window;
      event.xmap.override_redirect = round == 2 ? True : False;
      break;
    case Forged::motion:
    case Forged::buttonPress:
    case Forged::buttonRelease:
      // The pointer's events share their first fields; the position
      // carries the round.
      event.xmotion.root = DefaultRootWindow(other);
      event.xmotion.x = 10 * round;
      event.xmotion.y = 20;
      event.xmotion.same_screen = True;
      if (c.kind != Forged::motion) event.xbutton.button = Button1;
      break;
    case Forged::enter:
    case Forged::leave:
      event.xcrossing.root = DefaultRootWindow(other);
      event.xcrossing.x = 10 * round;
      event.xcrossing.y = 20;
      event.xcrossing.mode = NotifyNormal;
      event.xcrossing.detail = NotifyAncestor;
      event.xcrossing.same_screen = True;
      break;
    case Forged::propertyChange:
      break;
  }
  XSendEvent(other, window, False, NoEventMask, &event);
}

// The forged event as the library's queue would hold it.
struct Wanted {
  const ForgedEvent* c;
  Window window;
  Atom atom;
  Atom protocol;
  int round;
};

bool matches(const XEvent& event, const Wanted& wanted) {
  const int round = wanted.round;
  switch (wanted.c->kind) {
    case Forged::clientMessage:
      return event.xclient.message_type == wanted.atom && event.xclient.format == 32 &&
             event.xclient.data.l[0] == (wanted.c->protocol != nullptr ? static_cast<long>(wanted.protocol) : mark) &&
             event.xclient.data.l[4] == round;
    case Forged::propertyChange:
      return event.xproperty.atom == wanted.atom &&
             event.xproperty.state == (round == 1 ? PropertyNewValue : PropertyDelete);
    case Forged::selectionRequest:
      return event.xselectionrequest.selection == wanted.atom && event.xselectionrequest.time == Time(round);
    case Forged::selectionNotify:
      return event.xselection.property == wanted.atom && event.xselection.time == Time(round);
    case Forged::configure:
      return event.xany.send_event && event.xconfigure.x == round;
    case Forged::focusIn:
      return event.xany.send_event && event.xfocus.detail == (round == 1 ? NotifyNonlinear : NotifyAncestor);
    case Forged::map:
      return event.xany.send_event && event.xmap.override_redirect == (round == 2 ? True : False);
    case Forged::motion:
      return event.xany.send_event && event.xmotion.x == 10 * round;
    case Forged::buttonPress:
    case Forged::buttonRelease:
      return event.xany.send_event && event.xbutton.x == 10 * round && event.xbutton.button == Button1;
    case Forged::enter:
    case Forged::leave:
      return event.xany.send_event && event.xcrossing.x == 10 * round;
  }
  return false;
}

// The test's own client message, sent before and after the forged event:
// the guard keeps it, and the server delivers the three in the order sent,
// so whatever the library's queue holds between the two came of the
// forged event.
constexpr const char* fenceType = "QUADREL_TEST_FENCE";

void sendFence(Display* other, Window window, int round, long which) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atomOf(other, fenceType);
  event.xclient.format = 32;
  event.xclient.data.l[0] = round;
  event.xclient.data.l[1] = which;
  XSendEvent(other, window, False, NoEventMask, &event);
}

bool isFence(const XEvent& event, Atom type, int round, long which) {
  return event.type == ClientMessage && event.xclient.message_type == type && event.xclient.format == 32 &&
         event.xclient.data.l[0] == round && event.xclient.data.l[1] == which;
}

class ForgedEventTest : public ::testing::TestWithParam<ForgedEvent> {
 protected:
  void SetUp() override {
    window_ = openTestWindow();
    ASSERT_NE(window_, nullptr);
    own_ = glfwGetX11Display();
    ASSERT_NE(own_, nullptr);
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    if (other_ != nullptr) XCloseDisplay(other_);
    terminate();
  }

  // Forges the event between two fences, waits until the library's
  // connection has read everything the server sent it by then, and takes
  // out of the library's queue every event up to the second fence: what
  // came between the fences, in order. Anything there is the forged event
  // as Xlib queued it, also one that a converter kept without filling it
  // in (its slot may hold anything). Empty when nothing was queued;
  // std::nullopt when the fences did not both arrive.
  std::optional<std::vector<XEvent>> queuedBetweenFences(int round) {
    const Window window = glfwGetX11Window(window_);
    sendFence(other_, window, round, 1);
    forge(other_, window, GetParam(), round);
    sendFence(other_, window, round, 2);
    XSync(other_, False);
    XSync(own_, False);
    const Atom type = atomOf(own_, fenceType);
    bool opened = false;
    std::vector<XEvent> between;
    while (XEventsQueued(own_, QueuedAlready) > 0) {
      XEvent event{};
      XNextEvent(own_, &event);
      if (!opened) {
        opened = isFence(event, type, round, 1);
      } else if (isFence(event, type, round, 2)) {
        return between;
      } else {
        between.push_back(event);
      }
    }
    return std::nullopt;
  }

  // Whether `events` is the forged event of `round` alone.
  bool isTheForgedEvent(const std::vector<XEvent>& events, int round) const {
    const Wanted wanted{&GetParam(), glfwGetX11Window(window_), atomOf(own_, GetParam().atom),
                        atomOf(own_, GetParam().protocol), round};
    return events.size() == 1 && events[0].type == eventType(GetParam().kind) &&
           events[0].xany.window == wanted.window && matches(events[0], wanted);
  }

  GLFWwindow* window_ = nullptr;
  Display* own_ = nullptr;
  Display* other_ = nullptr;
};

std::string describe(const std::vector<XEvent>& events) {
  std::string text = std::to_string(events.size()) + " event(s) queued:";
  for (const XEvent& event : events)
    text += " type " + std::to_string(event.type) + (event.xany.send_event ? " (sent)" : "");
  return text;
}

TEST_P(ForgedEventTest, ReachesTheWindowLibrarysQueueOnlyWhenTheProgramUsesIt) {
  const auto unguarded = queuedBetweenFences(1);
  ASSERT_TRUE(unguarded.has_value()) << "the fences never arrived";
  ASSERT_TRUE(isTheForgedEvent(*unguarded, 1))
      << "without the guard the queue holds not the forged event alone: " << describe(*unguarded);
  dropUnusedEvents();
  const auto guarded = queuedBetweenFences(2);
  ASSERT_TRUE(guarded.has_value()) << "the fences never arrived";
  if (GetParam().kept) EXPECT_TRUE(isTheForgedEvent(*guarded, 2)) << "dropped or changed: " << describe(*guarded);
  else EXPECT_TRUE(guarded->empty()) << "not dropped: " << describe(*guarded);
}

INSTANTIATE_TEST_SUITE_P(
    X11Guard, ForgedEventTest,
    ::testing::Values(
        ForgedEvent{"SelectionRequestForClipboard", Forged::selectionRequest, "CLIPBOARD", nullptr, false},
        ForgedEvent{"SelectionRequestForPrimary", Forged::selectionRequest, "PRIMARY", nullptr, false},
        ForgedEvent{"SelectionNotifyOfADrop", Forged::selectionNotify, "XdndSelection", "XdndSelection", false},
        // As an input method server answers Xlib, which waits for it.
        ForgedEvent{"SelectionNotifyOfAnInputMethod", Forged::selectionNotify, "LOCALES", "@server=quadrel", true},
        ForgedEvent{"XdndEnter", Forged::clientMessage, "XdndEnter", nullptr, false},
        ForgedEvent{"XdndPosition", Forged::clientMessage, "XdndPosition", nullptr, false},
        ForgedEvent{"XdndStatus", Forged::clientMessage, "XdndStatus", nullptr, false},
        ForgedEvent{"XdndLeave", Forged::clientMessage, "XdndLeave", nullptr, false},
        ForgedEvent{"XdndDrop", Forged::clientMessage, "XdndDrop", nullptr, false},
        ForgedEvent{"XdndFinished", Forged::clientMessage, "XdndFinished", nullptr, false},
        ForgedEvent{"NetWmStateChanged", Forged::propertyChange, "_NET_WM_STATE", nullptr, false},
        ForgedEvent{"CloseRequest", Forged::clientMessage, "WM_PROTOCOLS", "WM_DELETE_WINDOW", true},
        ForgedEvent{"Ping", Forged::clientMessage, "WM_PROTOCOLS", "_NET_WM_PING", true},
        ForgedEvent{"AnotherClientMessage", Forged::clientMessage, "QUADREL_TEST_MESSAGE", nullptr, true},
        ForgedEvent{"WmStateChanged", Forged::propertyChange, "WM_STATE", nullptr, true},
        ForgedEvent{"AnotherPropertyChanged", Forged::propertyChange, "QUADREL_TEST_PROPERTY", nullptr, true},
        ForgedEvent{"Configure", Forged::configure, nullptr, nullptr, true},
        ForgedEvent{"FocusIn", Forged::focusIn, nullptr, nullptr, true},
        ForgedEvent{"Map", Forged::map, nullptr, nullptr, true},
        // Pointer input that another client sends: the server marks it as
        // sent, which the pointer's own never is.
        ForgedEvent{"Motion", Forged::motion, nullptr, nullptr, false},
        ForgedEvent{"ButtonPress", Forged::buttonPress, nullptr, nullptr, false},
        ForgedEvent{"ButtonRelease", Forged::buttonRelease, nullptr, nullptr, false},
        ForgedEvent{"Enter", Forged::enter, nullptr, nullptr, false},
        ForgedEvent{"Leave", Forged::leave, nullptr, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

#if GLFW_VERSION_MAJOR > 3 || GLFW_VERSION_MINOR >= 4
// On a platform other than X11 (here the library's null platform, which
// needs no display) the guard installs nothing, and asks nothing of the
// library that would leave an error for getError to report.
TEST(X11Guard, OnAnotherPlatformDoesNothingAndLeavesNoError) {
  glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_NULL);
  ASSERT_NE(init(), 0);
  ASSERT_EQ(glfwGetPlatform(), GLFW_PLATFORM_NULL);
  const XErrorHandler errorHandler = XSetErrorHandler(nullptr);
  XSetErrorHandler(errorHandler);
  const XIOErrorHandler ioErrorHandler = XSetIOErrorHandler(nullptr);
  XSetIOErrorHandler(ioErrorHandler);

  setDisplayLostHandler();
  setXErrorHandler();
  dropUnusedEvents();

  const char* description = nullptr;
  EXPECT_EQ(getError(&description), 0) << description;
  EXPECT_EQ(XSetErrorHandler(errorHandler), errorHandler);
  EXPECT_EQ(XSetIOErrorHandler(ioErrorHandler), ioErrorHandler);
  terminate();
  glfwInitHint(GLFW_PLATFORM, GLFW_ANY_PLATFORM);
}
#endif

}  // namespace
}  // namespace quadrel::bridge
