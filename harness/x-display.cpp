// XDisplay: window lookup through the tree, properties, XTest input, WM_DELETE_WINDOW, screenshots.
#include "harness/x-display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <bit>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quadrel::harness {
namespace {

// Xlib's default error handler ends the process, for instance when a window
// goes away between listing it and reading its properties. Errors are
// dropped instead; every call here checks its own result.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Xlib keeps one error handler for the whole process, so this covers every display opened in it.
// The once flag makes it cheap to call from each constructor and keeps threads from installing it
// twice.
void installErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(ignoreError); });
}

// One colour component of a pixel, scaled to 0..255.
std::uint8_t component(unsigned long pixel, unsigned long mask) {
  // An empty mask would give a shift as wide as the type and a division by zero below.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long maximum = mask >> shift;
  // Half the maximum is added so that the division rounds to nearest. With the 5-bit mask 0xf800,
  // pixel 0x8410 gives value 16 of 31, and (16 * 255 + 15) / 31 is 132.
  return static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
}

}  // namespace

XDisplay::XDisplay(const std::string& name) {
  // Must come before the first request, since an error under the default handler would end the
  // process.
  installErrorHandler();
  display_ = XOpenDisplay(name.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot open X display " + name);
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    // The destructor does not run for a constructor that throws, so the connection is closed by
    // hand here.
    XCloseDisplay(display_);
    throw std::runtime_error("X display " + name + " lacks the XTest extension");
  }
}

XDisplay::~XDisplay() { XCloseDisplay(display_); }

WindowId XDisplay::root() const { return DefaultRootWindow(display_); }
int XDisplay::screenWidth() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int XDisplay::screenHeight() const { return DisplayHeight(display_, DefaultScreen(display_)); }

// False creates an atom that does not exist yet, so asking for a property nobody has set still
// works and simply finds nothing.
unsigned long XDisplay::atom(const char* name) { return XInternAtom(display_, name, False); }

// Flushes the requests and waits until the server has processed them; False keeps the events
// already queued. It does not wait for other clients to react.
void XDisplay::sync() { XSync(display_, False); }

// Reads at most 1024 units of 32 bits, so a value is cut after 4096 bytes. The type is not
// checked, only that the items are bytes.
std::optional<std::string> XDisplay::stringProperty(WindowId window, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display_, window, atom(property), 0, 1024, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data);
  std::optional<std::string> result;
  // Type None means that the window lacks the property. One that exists but is empty gives an
  // empty string, not nullopt.
  if (rc == Success && type != None && format == 8 && data != nullptr)
    result.emplace(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return result;
}

std::optional<std::string> XDisplay::title(WindowId window) {
  // An empty _NET_WM_NAME still counts as the title; WM_NAME is asked only where the first is
  // absent or not made of bytes.
  if (auto name = stringProperty(window, "_NET_WM_NAME")) return name;
  return stringProperty(window, "WM_NAME");
}

// In stacking order, bottom first. A window that has gone gives an empty list, just as one without
// children does.
std::vector<WindowId> XDisplay::children(WindowId window) {
  Window rootReturn = 0;
  Window parentReturn = 0;
  Window* list = nullptr;
  unsigned int count = 0;
  std::vector<WindowId> result;
  if (XQueryTree(display_, window, &rootReturn, &parentReturn, &list, &count) == 0) return result;
  result.assign(list, list + count);
  if (list != nullptr) XFree(list);
  return result;
}

// For the root window the result holds 0, as it has no parent; nullopt means that the query
// failed.
std::optional<WindowId> XDisplay::parent(WindowId window) {
  Window rootReturn = 0;
  Window parentReturn = 0;
  Window* list = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, window, &rootReturn, &parentReturn, &list, &count) == 0) return std::nullopt;
  if (list != nullptr) XFree(list);
  return parentReturn;
}

// IsViewable needs the window and all its ancestors mapped, so a mapped window within an unmapped
// one gives false.
bool XDisplay::viewable(WindowId window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Window managers put WM_STATE on the client windows they look after. Only its presence counts
// here, so an iconified window is managed too.
bool XDisplay::managed(WindowId window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display_, window, atom("WM_STATE"), 0, 2, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data);
  if (data != nullptr) XFree(data);
  return rc == Success && type != None;
}

// Only direct children of the root: under a window manager that reparents, these are its frames
// and not the programs' own windows.
std::vector<WindowId> XDisplay::topLevelWindows() {
  std::vector<WindowId> result;
  for (WindowId window : children(root()))
    if (viewable(window)) result.push_back(window);
  return result;
}

// A managed window with the title wins over an unmanaged one found earlier. If a frame directly
// below the root bears the same title as the client inside it, the frame is only remembered and
// the search goes on to the client, which has WM_STATE.
std::optional<WindowId> XDisplay::findWindow(const std::string& wanted) {
  // Breadth first from the root; a window that is not viewable hides its
  // whole subtree, so it is not descended into.
  std::optional<WindowId> unmanaged;
  std::deque<WindowId> pending;
  for (WindowId window : children(root())) pending.push_back(window);
  while (!pending.empty()) {
    const WindowId window = pending.front();
    pending.pop_front();
    if (!viewable(window)) continue;
    if (title(window) == wanted) {
      if (managed(window)) return window;
      if (!unmanaged) unmanaged = window;
    }
    for (WindowId child : children(window)) pending.push_back(child);
  }
  return unmanaged;
}

// The search comes before the look at the clock, so even a timeout of zero searches once.
std::optional<WindowId> XDisplay::waitForWindow(const std::string& wanted, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto window = findWindow(wanted)) return window;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

std::optional<Geometry> XDisplay::geometry(WindowId window) {
  Window rootReturn = 0;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (XGetGeometry(display_, window, &rootReturn, &x, &y, &width, &height, &border, &depth) == 0) return std::nullopt;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  // XGetGeometry's position is relative to the parent, which may be a frame, so the window's own
  // origin is translated to the root instead. A client at (4, 20) in a borderless frame at (100,
  // 50) gives (104, 70). The origin lies inside the border, which the size leaves out too.
  if (!XTranslateCoordinates(display_, window, root(), 0, 0, &rootX, &rootY, &child)) return std::nullopt;
  return Geometry{rootX, rootY, static_cast<int>(width), static_cast<int>(height), static_cast<int>(border)};
}

std::optional<WmClass> XDisplay::wmClass(WindowId window) {
  XClassHint hint{};
  if (XGetClassHint(display_, window, &hint) == 0) return std::nullopt;
  WmClass result{hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : ""};
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return result;
}

std::optional<MotifHints> XDisplay::motifHints(WindowId window) {
  const Atom property = atom("_MOTIF_WM_HINTS");
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display_, window, property, 0, 5, False, AnyPropertyType, &type, &format, &count,
                                    &after, &data);
  std::optional<MotifHints> result;
  // Five fields are asked for, but the first three are enough for the result; a shorter property
  // counts as none.
  if (rc == Success && type != None && format == 32 && count >= 3 && data != nullptr) {
    // Xlib hands 32-bit properties back as an array of long.
    const long* fields = reinterpret_cast<const long*>(data);
    result = MotifHints{fields[0], fields[1], fields[2]};
  }
  if (data != nullptr) XFree(data);
  return result;
}

std::optional<std::vector<std::uint32_t>> XDisplay::cardinalProperty(WindowId window, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units: all of it.
  const int rc = XGetWindowProperty(display_, window, atom(property), 0, std::numeric_limits<long>::max(), False,
                                    AnyPropertyType, &type, &format, &count, &after, &data);
  std::optional<std::vector<std::uint32_t>> result;
  if (rc == Success && type != None && format == 32 && data != nullptr) {
    // Xlib hands 32-bit items back as an array of long.
    const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
    // A property without items gives an empty vector, which callers can tell from nullopt for a
    // missing one.
    result.emplace();
    result->reserve(count);
    // Where long has 64 bits, an item with its top bit set may arrive sign-extended; the mask
    // keeps the 32 bits that were sent.
    for (unsigned long i = 0; i < count; ++i) result->push_back(static_cast<std::uint32_t>(items[i] & 0xffffffffUL));
  }
  if (data != nullptr) XFree(data);
  return result;
}

std::vector<std::string> XDisplay::protocols(WindowId window) {
  Atom* atoms = nullptr;
  int count = 0;
  std::vector<std::string> names;
  if (XGetWMProtocols(display_, window, &atoms, &count) == 0) return names;
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(display_, atoms[i]);
    if (name != nullptr) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  XFree(atoms);
  return names;
}

// A window manager may intercept the move and carry it out later, so the new position is certain
// on return only without one.
void XDisplay::moveWindow(WindowId window, int x, int y) {
  XMoveWindow(display_, window, x, y);
  sync();
}

// The window belongs to this connection and goes when the XDisplay is destroyed. It gets no title,
// so findWindow does not find it by one.
WindowId XDisplay::createWindow(int x, int y, int width, int height) {
  const Window window =
      XCreateSimpleWindow(display_, root(), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(display_, window);
  sync();
  return window;
}

void XDisplay::reparentWindow(WindowId window, WindowId parent, int x, int y) {
  XReparentWindow(display_, window, parent, x, y);
  sync();
}

void XDisplay::movePointer(int x, int y) {
  // XTest takes a delay in milliseconds as its last argument; CurrentTime is 0, so the event
  // happens at once.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  sync();
}

// Acts where the pointer is, so movePointer comes first. The button stays down until
// releaseButton, which lets a caller move the pointer in between for a drag.
void XDisplay::pressButton(Button button) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
  sync();
}

void XDisplay::releaseButton(Button button) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  sync();
}

XDisplay::Point XDisplay::pointerPosition() {
  Window rootReturn = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int winX = 0;
  int winY = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, root(), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
  return {rootX, rootY};
}

// Only a request: the program may ignore it or take its time, and sync() does not wait for its
// answer. Whether the window supports it is not checked here; protocols() tells.
void XDisplay::sendDeleteWindow(WindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window,
  // whatever events it has selected.
  XSendEvent(display_, window, False, NoEventMask, &event);
  sync();
}

std::optional<Image> XDisplay::capture(WindowId window) {
  const auto g = geometry(window);
  if (!g) return std::nullopt;
  return captureDrawable(window, 0, 0, g->width, g->height);
}

std::optional<Image> XDisplay::captureRoot(int x, int y, int width, int height) {
  return captureDrawable(root(), x, y, width, height);
}

std::optional<Image> XDisplay::captureDrawable(unsigned long drawable, int x, int y, int width, int height) {
  XImage* shot = XGetImage(display_, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                           AllPlanes, ZPixmap);
  // The server refuses an area outside the screen or a window that is not viewable. The error
  // handler drops that error, and it shows here as a null image.
  if (shot == nullptr) return std::nullopt;
  // Without all three masks, the pixel is read as 8 bits each of red, green and blue: 0x204060
  // gives 0x20, 0x40 and 0x60.
  const bool masked = shot->red_mask != 0 && shot->green_mask != 0 && shot->blue_mask != 0;
  const unsigned long red = masked ? shot->red_mask : 0xff0000;
  const unsigned long green = masked ? shot->green_mask : 0x00ff00;
  const unsigned long blue = masked ? shot->blue_mask : 0x0000ff;
  Image image(width, height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(shot, column, row);
      image.set(column, row, Rgb{component(pixel, red), component(pixel, green), component(pixel, blue)});
    }
  }
  // Frees the pixel data along with the structure.
  XDestroyImage(shot);
  return image;
}

}  // namespace quadrel::harness
