// A Wayland client for the tests: a small window of one colour (pure red)
// that, pressed with the pointer's button, starts a drag of its own that
// offers text/uri-list, as a file manager's drag does. What the drop's
// receiver then reads depends on the arguments:
//   list             file:///tmp/x and a line end, then the end of the data
//   unterminated [N] file:// and N KiB (1024 unless given) without a '/',
//                    then the end of the data
//   long N           file:///tmp/ and a name of N KiB, a line end, then the
//                    end of the data (a well-formed list, only too long)
//   slow             file:///x and a line end, one byte a second, then the
//                    end of the data
//   open             nothing, and the pipe is kept open for as long as the
//                    client runs
// A receiver that closes its end before the data is all written ends the
// writing there (the client ignores SIGPIPE).
// It reports on standard output, one line each: "ready" once its window
// has shown, "dragging" as the drag starts, "sent" once the receiver asked
// for the data (after it was written, in full where there is an end),
// "finished" or "cancelled" as the drag ends.
#define _GNU_SOURCE
#include "xdg-shell-client-protocol.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

enum { side = 100 };

static struct {
  const char* mode;
  size_t kibibytes;
  struct wl_compositor* compositor;
  struct wl_shm* shm;
  struct wl_seat* seat;
  struct wl_data_device_manager* manager;
  struct xdg_wm_base* shell;
  struct wl_data_device* device;
  struct wl_surface* surface;
  struct wl_buffer* buffer;
  int shown;
} client;

static void say(const char* what) {
  printf("%s\n", what);
  fflush(stdout);
}

// Nonzero once everything was written; 0 where the receiver closed its end.
static int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return 0;
    data += n;
    size -= (size_t)n;
  }
  return 1;
}

// `prefix`, then `kibibytes` KiB of 'a', then `suffix`, written a MiB at a
// time.
static void writeLong(int fd, const char* prefix, size_t kibibytes, const char* suffix) {
  enum { chunk = 1024 * 1024 };
  char* block = malloc(chunk);
  if (block == NULL) abort();
  memset(block, 'a', chunk);
  int whole = writeAll(fd, prefix, strlen(prefix));
  for (size_t left = kibibytes * 1024; whole && left > 0; left -= left < chunk ? left : chunk)
    whole = writeAll(fd, block, left < chunk ? left : chunk);
  if (whole) writeAll(fd, suffix, strlen(suffix));
  free(block);
}

static void onTarget(void* data, struct wl_data_source* source, const char* mime) {
  (void)data, (void)source, (void)mime;
}

static void onSend(void* data, struct wl_data_source* source, const char* mime, int32_t fd) {
  (void)data, (void)source, (void)mime;
  if (strcmp(client.mode, "list") == 0) {
    writeAll(fd, "file:///tmp/x\r\n", 15);
  } else if (strcmp(client.mode, "unterminated") == 0) {
    writeLong(fd, "file://", client.kibibytes, "");
  } else if (strcmp(client.mode, "long") == 0) {
    writeLong(fd, "file:///tmp/", client.kibibytes, "\r\n");
  } else if (strcmp(client.mode, "slow") == 0) {
    for (const char* byte = "file:///x\r\n"; *byte != '\0' && writeAll(fd, byte, 1); ++byte) sleep(1);
  } else {
    say("sent");
    return;  // the pipe stays open
  }
  close(fd);
  say("sent");
}

static void onCancelled(void* data, struct wl_data_source* source) {
  (void)data;
  wl_data_source_destroy(source);
  say("cancelled");
}

static void onDropPerformed(void* data, struct wl_data_source* source) { (void)data, (void)source; }

static void onFinished(void* data, struct wl_data_source* source) {
  (void)data;
  wl_data_source_destroy(source);
  say("finished");
}

static void onAction(void* data, struct wl_data_source* source, uint32_t action) {
  (void)data, (void)source, (void)action;
}

static const struct wl_data_source_listener sourceListener = {
    onTarget, onSend, onCancelled, onDropPerformed, onFinished, onAction,
};

static void onEnter(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface, wl_fixed_t x,
                    wl_fixed_t y) {
  (void)data, (void)pointer, (void)serial, (void)surface, (void)x, (void)y;
}
static void onLeave(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface) {
  (void)data, (void)pointer, (void)serial, (void)surface;
}
static void onMotion(void* data, struct wl_pointer* pointer, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  (void)data, (void)pointer, (void)time, (void)x, (void)y;
}

static void onButton(void* data, struct wl_pointer* pointer, uint32_t serial, uint32_t time, uint32_t button,
                     uint32_t state) {
  (void)data, (void)pointer, (void)time, (void)button;
  if (state != WL_POINTER_BUTTON_STATE_PRESSED) return;
  struct wl_data_source* source = wl_data_device_manager_create_data_source(client.manager);
  wl_data_source_add_listener(source, &sourceListener, NULL);
  wl_data_source_offer(source, "text/uri-list");
  wl_data_source_set_actions(source, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY);
  wl_data_device_start_drag(client.device, source, client.surface, NULL, serial);
  say("dragging");
}

static void onAxis(void* data, struct wl_pointer* pointer, uint32_t time, uint32_t axis, wl_fixed_t value) {
  (void)data, (void)pointer, (void)time, (void)axis, (void)value;
}

static const struct wl_pointer_listener pointerListener = {
    .enter = onEnter, .leave = onLeave, .motion = onMotion, .button = onButton, .axis = onAxis};

static void onPing(void* data, struct xdg_wm_base* shell, uint32_t serial) {
  (void)data;
  xdg_wm_base_pong(shell, serial);
}

static const struct xdg_wm_base_listener shellListener = {onPing};

static void onSurfaceConfigure(void* data, struct xdg_surface* surface, uint32_t serial) {
  (void)data;
  xdg_surface_ack_configure(surface, serial);
  if (client.shown) return;
  wl_surface_attach(client.surface, client.buffer, 0, 0);
  wl_surface_damage(client.surface, 0, 0, side, side);
  wl_surface_commit(client.surface);
  client.shown = 1;
  say("ready");
}

static const struct xdg_surface_listener surfaceListener = {onSurfaceConfigure};

static void onToplevelConfigure(void* data, struct xdg_toplevel* toplevel, int32_t w, int32_t h,
                                struct wl_array* states) {
  (void)data, (void)toplevel, (void)w, (void)h, (void)states;
}
static void onToplevelClose(void* data, struct xdg_toplevel* toplevel) { (void)data, (void)toplevel; }

static const struct xdg_toplevel_listener toplevelListener = {.configure = onToplevelConfigure,
                                                              .close = onToplevelClose};

static void onGlobal(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data;
  if (strcmp(interface, wl_compositor_interface.name) == 0)
    client.compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
  else if (strcmp(interface, wl_shm_interface.name) == 0)
    client.shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  else if (strcmp(interface, wl_seat_interface.name) == 0)
    client.seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, wl_data_device_manager_interface.name) == 0 && version >= 3)
    client.manager = wl_registry_bind(registry, name, &wl_data_device_manager_interface, 3);
  else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
    client.shell = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
}

static void onGlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

static struct wl_buffer* redBuffer(void) {
  const int stride = side * 4;
  const int size = stride * side;
  const int fd = memfd_create("drag-source", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return NULL;
  uint32_t* pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return NULL;
  for (int i = 0; i < side * side; ++i) pixels[i] = 0xffff0000u;
  struct wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, size);
  struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, side, side, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

int main(int argc, char** argv) {
  const int sized = argc >= 2 && (strcmp(argv[1], "unterminated") == 0 || strcmp(argv[1], "long") == 0);
  if (argc < 2 || argc > 3 || (argc == 3 && !sized) || (strcmp(argv[1], "long") == 0 && argc != 3) ||
      (!sized && strcmp(argv[1], "list") != 0 && strcmp(argv[1], "slow") != 0 && strcmp(argv[1], "open") != 0)) {
    fprintf(stderr, "usage: %s list|unterminated [KiB]|long KiB|slow|open\n", argv[0]);
    return 2;
  }
  client.mode = argv[1];
  client.kibibytes = argc == 3 ? strtoul(argv[2], NULL, 10) : 1024;
  signal(SIGPIPE, SIG_IGN);
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "drag source: no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, NULL);
  wl_display_roundtrip(display);
  if (!client.compositor || !client.shm || !client.seat || !client.manager || !client.shell) {
    fprintf(stderr, "drag source: the compositor lacks what a drag needs\n");
    return 1;
  }
  xdg_wm_base_add_listener(client.shell, &shellListener, NULL);
  client.device = wl_data_device_manager_get_data_device(client.manager, client.seat);
  wl_pointer_add_listener(wl_seat_get_pointer(client.seat), &pointerListener, NULL);
  client.buffer = redBuffer();
  if (client.buffer == NULL) {
    fprintf(stderr, "drag source: no buffer\n");
    return 1;
  }
  client.surface = wl_compositor_create_surface(client.compositor);
  struct xdg_surface* surface = xdg_wm_base_get_xdg_surface(client.shell, client.surface);
  xdg_surface_add_listener(surface, &surfaceListener, NULL);
  struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &toplevelListener, NULL);
  xdg_toplevel_set_title(toplevel, "drag source");
  wl_surface_commit(client.surface);
  while (wl_display_dispatch(display) != -1) {
  }
  return 0;
}
