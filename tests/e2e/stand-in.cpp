// quadrel_stand_in WAY: an X client that stands in for the program in the
// tests of the end check. It shows a white window with the program's title
// and size that takes WM_DELETE_WINDOW, prints the program's first two
// lines ("mouse moved", "mouse clicked"), and at its end (the close
// request, or its window destroyed by another client) ends the way WAY
// names:
//   as-expected      nothing more, status 0
//   exit-2           status 2
//   stderr-line      a line on standard error, status 0
//   line-too-many    one more line ("mouse released"), status 0
//   prefix           (prints only the first line at the start) status 0
//   ignores-the-end  goes on running
#include "harness/window-settings.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const std::string way = argc > 1 ? argv[1] : "";
  if (way != "as-expected" && way != "exit-2" && way != "stderr-line" && way != "line-too-many" && way != "prefix" &&
      way != "ignores-the-end") {
    std::fprintf(stderr, "usage: %s as-expected|exit-2|stderr-line|line-too-many|prefix|ignores-the-end\n", argv[0]);
    return 64;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int side = quadrel::harness::windowSize;
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, side, side, 0,
                                            BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, quadrel::harness::windowTitle);
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteWindow, 1);
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  XFlush(display);

  std::fputs(way == "prefix" ? "mouse moved\n" : "mouse moved\nmouse clicked\n", stdout);
  std::fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    const bool closed = event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow;
    const bool destroyed = event.type == DestroyNotify && event.xdestroywindow.window == window;
    if (!closed && !destroyed) continue;
    if (way == "ignores-the-end") {
      for (;;) ::pause();
    }
    if (way == "stderr-line") std::fputs("a warning\n", stderr);
    if (way == "line-too-many") std::fputs("mouse released\n", stdout);
    std::fflush(stdout);
    std::_Exit(way == "exit-2" ? 2 : 0);
  }
}
