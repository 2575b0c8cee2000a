#include "bridge/x11-guard.hpp"

#include "bridge/glfw-export.hpp"
#include "threads/failure.hpp"

#include <X11/Xlib.h>

#include <array>
#include <cstddef>
#include <exception>
#include <string>

// Last: it defines macros (min, max, Data) that would spoil later headers.
// It is the header that declares the Display's resource id range and
// XESetWireToEvent.
#include <X11/Xlibint.h>

// The window library's X display connection, as glfw3native.h declares it
// (which would also need the headers of the RandR extension). A weak
// reference: a build of the library without its X11 platform has no such
// function, and then there is no X display to guard either.
extern "C" __attribute__((weak)) Display* glfwGetX11Display();

namespace {

// Whether the window library runs on X11 (glfw-export.hpp's getPlatform,
// which knows which versions can choose); a library without its X11
// platform has no X display to guard.
bool onX11() { return glfwGetX11Display != nullptr && getPlatform() == PLATFORM_X11; }

// Ends the process with the line of one of the program's own failures
// (Fail), described as every other failure is. The two handlers below end
// the process this way rather than throw, which would cross Xlib's frames.
[[noreturn]] void fail(const std::string& message) {
  using namespace quadrel::threads;
  failAtTopLevel(describeFailure(std::make_exception_ptr(Fail(message))));
}

// Xlib calls this when the connection breaks, from whichever call noticed;
// it must not return.
int onDisplayLost(Display*) { fail("the display connection was lost"); }

// Whether the error is about a resource of another client: a window that
// the window library addressed for someone else, which may be gone by the
// time the server gets the request. That client's going is not this
// program's failure.
//
// Only the errors whose resourceid is a resource id by the protocol count.
// For the others resourceid holds a value (BadValue), an atom (BadAtom) or
// nothing (BadAlloc, BadImplementation, BadMatch, ...), and an extension's
// error has a layout of its own: a number there that happens to fall in
// another client's range says nothing about whose fault it was, so those
// stay fatal. So does None, which is nobody's resource, and so does
// BadIDChoice, which is about an id this connection chose.
bool aboutAnotherClientsResource(Display* display, const XErrorEvent& error) {
  switch (error.error_code) {
    case BadWindow:
    case BadPixmap:
    case BadCursor:
    case BadFont:
    case BadDrawable:
    case BadColor:
    case BadGC:
      break;
    default:
      return false;
  }
  if (error.resourceid == None) return false;
  return (error.resourceid & ~display->resource_mask) != display->resource_base;
}

// Xlib calls this for an error reply to an earlier request; it may not make
// requests of its own, so the texts come from Xlib's local error database.
// An error about another client's resource is passed over without a word;
// any other ends the program.
int onXError(Display* display, XErrorEvent* error) {
  if (aboutAnotherClientsResource(display, *error)) return 0;
  std::array<char, 256> text{};
  XGetErrorText(display, error->error_code, text.data(), static_cast<int>(text.size()));
  std::string what = std::string("X error ") + text.data() + " in ";
  if (error->request_code < 128) {
    const std::string number = std::to_string(error->request_code);
    std::array<char, 128> request{};
    XGetErrorDatabaseText(display, "XRequest", number.c_str(), number.c_str(), request.data(),
                          static_cast<int>(request.size()));
    what += std::string("request ") + request.data();
  } else {
    // An extension's request: its name would take a request to the server.
    what += "extension request " + std::to_string(error->request_code) + "." + std::to_string(error->minor_code);
  }
  fail(what);
}

// Xlib's converter of an event from the wire to an XEvent, which also
// decides whether the event is queued (True) or dropped (False). Each is
// called with the display locked, so none may make a request.
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Xlib's own converters that the ones below hand the kept events to.
WireToEvent previousSelectionNotify = nullptr;
WireToEvent previousClientMessage = nullptr;
WireToEvent previousPropertyNotify = nullptr;

// The drag-and-drop protocol's messages (XDND) and the property that a drop
// is converted into, and the window manager's state property that the
// library reads as a list of atoms.
constexpr std::array<const char*, 6> dragAndDropNames = {"XdndEnter", "XdndPosition", "XdndStatus",
                                                         "XdndLeave", "XdndDrop",     "XdndFinished"};
std::array<Atom, dragAndDropNames.size()> dragAndDropMessages{};
Atom dropSelection = None;
Atom windowManagerState = None;

// The pointer's events, which the window library reports as the user's:
// an enter and a motion as a position, a button as a press or release.
constexpr std::array<int, 5> pointerEvents = {MotionNotify, ButtonPress, ButtonRelease, EnterNotify, LeaveNotify};
// Xlib's converter of each, by event type.
std::array<WireToEvent, LASTEvent> previousPointerEvent{};

// The program never owns a selection (it never takes the clipboard), so the
// X server never asks it for one: a SelectionRequest that arrives was
// forged by another client with XSendEvent. The window library would answer
// it with the clipboard text it never had, reading through a null pointer
// for the text targets.
Bool dropSelectionRequest(Display*, XEvent*, xEvent*) { return False; }

// The program takes no drops, so it never asks for a drop's data: a
// SelectionNotify about XdndSelection was forged, and the window library
// would read that property of the window the event names, as the type the
// event names, and parse it as a list of files, whatever its length. Every
// other one is kept: Xlib's input method support waits for its own as it
// connects to an input method server.
Bool dropDropNotification(Display* display, XEvent* event, xEvent* wire) {
  if (previousSelectionNotify(display, event, wire) == False) return False;
  return event->xselection.property == dropSelection ? False : True;
}

// The program takes no drops, and the window library, given a drag, reads
// the type list of a source window that the message names (trusting the
// property's format), answers that window (which may be the program's own
// id or no window at all), and reports the drag's position as the
// pointer's. Every other client message is kept, WM_PROTOCOLS's close
// request and _NET_WM_PING among them.
Bool dropDragAndDropMessage(Display* display, XEvent* event, xEvent* wire) {
  if (previousClientMessage(display, event, wire) == False) return False;
  for (const Atom message : dragAndDropMessages)
    if (event->xclient.message_type == message) return False;
  return True;
}

// The window library reads _NET_WM_STATE, when it changes, as a list of
// atoms whatever its format, to tell whether the window is maximised, which
// the program never asks. Any client may set it. The other properties'
// changes are kept, WM_STATE's (iconified or not) among them.
Bool dropWindowManagerState(Display* display, XEvent* event, xEvent* wire) {
  if (previousPropertyNotify(display, event, wire) == False) return False;
  return event->xproperty.atom == windowManagerState ? False : True;
}

// The X server marks every event that a client sent (XSendEvent) in the
// top bit of its type on the wire; events of the pointer itself, and those
// that XTest makes, never carry it. A sent one is another client's
// forgery, which the window library would take for the user's pointer.
Bool dropSentPointerEvent(Display* display, XEvent* event, xEvent* wire) {
  if ((wire->u.u.type & 0x80) != 0) return False;
  return previousPointerEvent[wire->u.u.type & 0x7f](display, event, wire);
}

// Puts `ours` in front of Xlib's converter of `type`, which it hands the
// events it keeps, and keeps that converter in `previous`. Installed a
// second time on the same display, Xlib's converter is the one found the
// first time.
void putInFront(Display* display, int type, WireToEvent ours, WireToEvent& previous) {
  const WireToEvent found = XESetWireToEvent(display, type, ours);
  if (found != ours) previous = found;
}

}  // namespace

extern "C" {

void setDisplayLostHandler() {
  if (onX11()) XSetIOErrorHandler(onDisplayLost);
}

void setXErrorHandler() {
  if (onX11()) XSetErrorHandler(onXError);
}

void dropUnusedEvents() {
  if (!onX11()) return;
  Display* display = glfwGetX11Display();
  if (display == nullptr) return;
  std::array<char*, dragAndDropNames.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = const_cast<char*>(dragAndDropNames[i]);
  XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, dragAndDropMessages.data());
  dropSelection = XInternAtom(display, "XdndSelection", False);
  windowManagerState = XInternAtom(display, "_NET_WM_STATE", False);
  XESetWireToEvent(display, SelectionRequest, dropSelectionRequest);
  putInFront(display, SelectionNotify, dropDropNotification, previousSelectionNotify);
  putInFront(display, ClientMessage, dropDragAndDropMessage, previousClientMessage);
  putInFront(display, PropertyNotify, dropWindowManagerState, previousPropertyNotify);
  for (const int type : pointerEvents)
    putInFront(display, type, dropSentPointerEvent, previousPointerEvent[static_cast<std::size_t>(type)]);
}

}  // extern "C"
