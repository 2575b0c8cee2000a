#pragma once
// The program's guard on the window library's X11 display connection:
// what a lost connection and an X protocol error mean for it, and which
// events never reach the window library. Plain C-linkage functions, each
// called once by start-up right after init, in the order below.
//
// Each applies where the window library runs on X11 (always with GLFW 3.3;
// with GLFW 3.4, where it chose its X11 platform) and does nothing on any
// other window system (GLFW 3.4 on Wayland), leaving no library error
// behind for getError.

extern "C" {

// XSetIOErrorHandler with a handler that reports the loss of the display
// connection as a process-level failure ("unhandled exception: Fail: the
// display connection was lost", exit status 1) in place of Xlib's own
// report.
void setDisplayLostHandler();
// XSetErrorHandler with a handler that reports an X protocol error (a
// request the server refused, e.g. on a window that another client has
// destroyed) as a process-level failure in place of Xlib's own report:
// "unhandled exception: Fail: X error BadWindow (invalid Window parameter)
// in request X_MapWindow" (an extension's request by its opcodes,
// "in extension request 130.3"), exit status 1. An error about a resource
// of another client (a window the window library addressed for someone
// else, gone by the time the server got the request) is not this program's
// failure: it is ignored without a word. The window library (3.3.8 and
// 3.4) puts back the handler it finds after each call that needs one of its
// own, so this one stays in force.
void setXErrorHandler();
// Has Xlib drop, as it takes them off the window library's connection
// (XESetWireToEvent) and before the library could act on them, the events
// that the program has no use for and whose content the library would
// trust: every SelectionRequest (the program owns no selection), every
// drag-and-drop client message (Xdnd*: it takes no drops) and the
// SelectionNotify of a drop's data (property XdndSelection), and
// PropertyNotify for _NET_WM_STATE (it never asks whether the window is
// maximised). Whoever sends them, another client can forge each one
// (XSendEvent, XChangeProperty), and the library would read its data out
// of bounds, answer a window of the program's own, or move the pointer.
// Dropped too are the pointer's events (motion, button press and release,
// enter and leave) that another client sent: the X server marks each event
// sent with XSendEvent as such, which the pointer's own input and XTest's
// never are, and the library would report a sent one as the user's.
// Everything else goes through unchanged: the pointer's own events, the
// close request and _NET_WM_PING (WM_PROTOCOLS), other client messages,
// other selection notifications (Xlib's input method support waits for
// its own), and the window manager's map, configure, focus and WM_STATE
// traffic.
void dropUnusedEvents();

}  // extern "C"
