// quadrel_xctl: drives the program's window on $DISPLAY from a shell script,
// one action per call, with the harness's X helpers (scripts/run's tour).

#include "harness/timeouts.hpp"
#include "harness/window-settings.hpp"
#include "harness/x-display.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace quadrel::harness;

// Turns one command line into one X action: main hands the words to run, which connects to the
// display, picks the branch whose name and word count match, and looks the window up by title
// where the action needs it. Bad usage travels as UsageError to exit status 2, any other standard
// exception to a message and exit status 1.
constexpr const char* usage =
    "usage: quadrel_xctl COMMAND [ARG...]    (acts on the window titled \"Ormet - Quadrel\" on $DISPLAY)\n"
    "  wait-window [SECONDS]   wait for the window (default 20 s); print its id and geometry\n"
    "  move-window X Y         move the window to screen position X, Y\n"
    "  pointer X Y             move the pointer to X, Y relative to the window's top-left corner\n"
    "  park                    move the pointer to the screen's far corner\n"
    "  press [BUTTON]          press left (default), middle or right\n"
    "  release [BUTTON]        release it\n"
    "  close                   ask the window to close (WM_DELETE_WINDOW), as a window manager does\n";

// Being a std::exception too, it must be caught in main before the general handler, or bad usage
// would exit with 1.
struct UsageError : std::exception {};

int number(const std::string& text) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    throw UsageError();
  }
  // stoi stops at the first character it cannot use: "12px" gives 12 with used 2 against a size of
  // 4, so it is refused.
  if (used != text.size()) throw UsageError();
  return value;
}

Button button(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] == "left") return Button::Left;
  if (args[1] == "middle") return Button::Middle;
  if (args[1] == "right") return Button::Right;
  throw UsageError();
}

// Only wait-window passes a timeout; the other commands that need the window expect it to be there
// already.
WindowId window(XDisplay& x, milliseconds timeout = milliseconds(0)) {
  if (auto id = x.waitForWindow(windowTitle, timeout)) return *id;
  throw std::runtime_error(std::string("no window titled \"") + windowTitle + "\"");
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError();
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') throw std::runtime_error("DISPLAY is not set");
  XDisplay x(display);
  const std::string& command = args[0];
  const std::size_t count = args.size();

  if (command == "wait-window" && count <= 2) {
    // Without an argument this is 20000 / 1000 = 20 seconds, the default that the usage text
    // names.
    const int seconds = count == 2 ? number(args[1]) : static_cast<int>(startTimeout.count() / 1000);
    const WindowId id = window(x, milliseconds(seconds * 1000));
    const auto g = x.geometry(id);
    if (!g) throw std::runtime_error("the window went away");
    std::printf("0x%lx %dx%d+%d+%d\n", id, g->width, g->height, g->x, g->y);
  } else if (command == "move-window" && count == 3) {
    x.moveWindow(window(x), number(args[1]), number(args[2]));
  } else if (command == "pointer" && count == 3) {
    const auto g = x.geometry(window(x));
    if (!g) throw std::runtime_error("the window went away");
    // The window's origin is added to get a screen position: for a window at +100+50, "pointer 10
    // 20" goes to 110, 70.
    x.movePointer(g->x + number(args[1]), g->y + number(args[2]));
  } else if (command == "park" && count == 1) {
    parkPointer(x);
  } else if (command == "press" && count <= 2) {
    x.pressButton(button(args));
  } else if (command == "release" && count <= 2) {
    x.releaseButton(button(args));
  } else if (command == "close" && count == 1) {
    x.sendDeleteWindow(window(x));
  } else {
    // A known command with the wrong number of words ends here too.
    throw UsageError();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError&) {
    std::fputs(usage, stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quadrel_xctl: %s\n", e.what());
    return 1;
  }
}
