// A weston module for the tests of native Wayland clients: a byte written
// to a FIFO asks the window that has the keyboard focus to close
// (xdg_toplevel.close), as a desktop's close key or button does; weston's
// own shells have no such request for Wayland clients. The FIFO's path is
// in weston's environment, QUADREL_WESTON_CLOSE_FIFO; the module makes it.
// Loaded with --modules=<path of this module>.
#include <errno.h>
#include <fcntl.h>
#include <libweston/desktop.h>
#include <libweston/libweston.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-server-core.h>

static void closeFocusedWindow(struct weston_compositor* compositor) {
  int closed = 0;
  struct weston_seat* seat;
  wl_list_for_each(seat, &compositor->seat_list, link) {
    struct weston_keyboard* keyboard = weston_seat_get_keyboard(seat);
    if (keyboard == NULL || keyboard->focus == NULL) continue;
    struct weston_desktop_surface* surface = weston_surface_get_desktop_surface(keyboard->focus);
    if (surface == NULL) continue;
    weston_desktop_surface_close(surface);
    ++closed;
  }
  weston_log("close module: asked %d window(s) to close\n", closed);
}

static int onRequest(int fd, uint32_t mask, void* data) {
  (void)mask;
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) closeFocusedWindow(data);
  return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
  (void)argc;
  (void)argv;
  const char* path = getenv("QUADREL_WESTON_CLOSE_FIFO");
  if (path == NULL || *path == '\0') {
    weston_log("close module: QUADREL_WESTON_CLOSE_FIFO is not set\n");
    return -1;
  }
  if (mkfifo(path, 0600) != 0 && errno != EEXIST) {
    weston_log("close module: cannot make %s\n", path);
    return -1;
  }
  // Open for writing as well, so that the FIFO never reads as ended.
  const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    weston_log("close module: cannot open %s\n", path);
    return -1;
  }
  struct wl_event_loop* loop = wl_display_get_event_loop(compositor->wl_display);
  if (wl_event_loop_add_fd(loop, fd, WL_EVENT_READABLE, onRequest, compositor) == NULL) {
    close(fd);
    return -1;
  }
  return 0;
}
