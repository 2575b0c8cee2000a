#pragma once
// XDisplay: a client connection to an X server that does what a test (or a
// window manager) does to a program's window: find it by title anywhere in
// the window tree, inspect and move it, drive the pointer through XTest,
// take screenshots and ask the window to close. Every request is flushed
// and synchronised before a call returns. Works with or without a window
// manager: positions are always those on the root window, also for a
// window that a window manager has put into a frame.

#include "harness/clock.hpp"
#include "harness/image.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Display = struct _XDisplay;

namespace quadrel::harness {

using WindowId = unsigned long;  // an X window id (XID)

struct Geometry {
  int x = 0;  // position of the top-left corner of the content, on the root
  int y = 0;
  int width = 0;
  int height = 0;
  int borderWidth = 0;
};

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
struct MotifHints {
  long flags = 0;
  long functions = 0;
  long decorations = 0;
  static constexpr long decorationsFlag = 2;  // the decorations field is valid
  bool asksForNoDecorations() const { return (flags & decorationsFlag) != 0 && decorations == 0; }
};

// WM_CLASS: the instance and the class name, by which desktops match a
// window to its launcher.
struct WmClass {
  std::string instance;
  std::string className;
};

enum class Button : unsigned { Left = 1, Middle = 2, Right = 3 };

class XDisplay {
 public:
  // Connects to `name` (e.g. ":3"); throws std::runtime_error on failure.
  explicit XDisplay(const std::string& name);
  ~XDisplay();

  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  Display* raw() const { return display_; }
  WindowId root() const;
  int screenWidth() const;
  int screenHeight() const;

  // A viewable window whose _NET_WM_NAME or WM_NAME is `title`, searched
  // through the whole tree, so that a client inside a window manager's frame
  // is found too (rather than the frame). Among several, one that a window
  // manager manages (it carries WM_STATE) comes first.
  std::optional<WindowId> findWindow(const std::string& title);
  std::optional<WindowId> waitForWindow(const std::string& title, milliseconds timeout);
  // The viewable direct children of the root (without a window manager the
  // programs' windows, with one their frames).
  std::vector<WindowId> topLevelWindows();
  std::optional<std::string> title(WindowId window);
  // The window's parent: the root for a window that no window manager has
  // reparented, its frame otherwise.
  std::optional<WindowId> parent(WindowId window);

  // Size of the window and position of its content on the root, however
  // deep it sits in the tree.
  std::optional<Geometry> geometry(WindowId window);
  std::optional<MotifHints> motifHints(WindowId window);
  std::optional<WmClass> wmClass(WindowId window);
  // Atom names in the window's WM_PROTOCOLS.
  std::vector<std::string> protocols(WindowId window);
  // The whole of a property of 32-bit items (CARDINAL, such as
  // _NET_WM_ICON), one value per item; std::nullopt when the window has no
  // such property or it is of another format.
  std::optional<std::vector<std::uint32_t>> cardinalProperty(WindowId window, const char* property);
  // Asks for the window's content to be at root position (x, y). Without a
  // window manager it is there when the call returns; a window manager may
  // place it (and its frame) as it sees fit.
  void moveWindow(WindowId window, int x, int y);

  // What a reparenting window manager does, for tests of the lookup: a
  // plain mapped window of this connection on the root (gone with the
  // connection), and a window moved into another one at (x, y) of it.
  WindowId createWindow(int x, int y, int width, int height);
  void reparentWindow(WindowId window, WindowId parent, int x, int y);

  // Pointer, in root (screen) coordinates, through XTest.
  void movePointer(int x, int y);
  void pressButton(Button button);
  void releaseButton(Button button);
  struct Point {
    int x;
    int y;
  };
  Point pointerPosition();

  // Asks the window to close the way a window manager does: a WM_PROTOCOLS
  // client message carrying WM_DELETE_WINDOW.
  void sendDeleteWindow(WindowId window);

  // Screenshot of the window's content, or of a part of the root window;
  // std::nullopt when the server refuses (e.g. the window is not viewable).
  // The window's own content is read, so a frame around it or a window
  // above it does not show.
  std::optional<Image> capture(WindowId window);
  std::optional<Image> captureRoot(int x, int y, int width, int height);

  void sync();

 private:
  unsigned long atom(const char* name);
  std::optional<Image> captureDrawable(unsigned long drawable, int x, int y, int width, int height);
  std::optional<std::string> stringProperty(WindowId window, const char* property);
  std::vector<WindowId> children(WindowId window);
  bool viewable(WindowId window);
  bool managed(WindowId window);

  Display* display_ = nullptr;
};

// Where the pointer is parked while it should be outside the window: the
// screen's far corner, outside any window placed away from it.
inline XDisplay::Point parkingSpot(const XDisplay& x) { return {x.screenWidth() - 1, x.screenHeight() - 1}; }
inline void parkPointer(XDisplay& x) {
  const XDisplay::Point spot = parkingSpot(x);
  x.movePointer(spot.x, spot.y);
}

}  // namespace quadrel::harness
