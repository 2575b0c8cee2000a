#include "bridge/wayland-probe.hpp"

#include "threads/scheduler.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The few types of the Wayland client library's interface that the probe
// uses, opaque here: the library is loaded at run time and its headers are
// not needed to build.
struct wl_display;
struct wl_proxy;
struct wl_interface;

namespace {

using LogHandler = void (*)(const char*, va_list);

// The Wayland client library's functions and interface descriptions, found
// in the loaded library. The requests that wayland-client-protocol.h
// writes as inline functions are made with wl_proxy_marshal_flags, as
// those functions make them.
struct WaylandClient {
  void* library = nullptr;
  wl_display* (*connectToFd)(int) = nullptr;
  void (*disconnect)(wl_display*) = nullptr;
  int (*getFd)(wl_display*) = nullptr;
  int (*getError)(wl_display*) = nullptr;
  int (*flush)(wl_display*) = nullptr;
  int (*prepareRead)(wl_display*) = nullptr;
  void (*cancelRead)(wl_display*) = nullptr;
  int (*readEvents)(wl_display*) = nullptr;
  int (*dispatchPending)(wl_display*) = nullptr;
  wl_proxy* (*marshalFlags)(wl_proxy*, std::uint32_t, const wl_interface*, std::uint32_t, std::uint32_t, ...) = nullptr;
  int (*addListener)(wl_proxy*, void (**)(void), void*) = nullptr;
  void (*destroyProxy)(wl_proxy*) = nullptr;
  std::uint32_t (*getVersion)(wl_proxy*) = nullptr;
  void (*setLogHandler)(LogHandler) = nullptr;
  const wl_interface* registryInterface = nullptr;
  const wl_interface* callbackInterface = nullptr;

  ~WaylandClient() {
    if (library != nullptr) ::dlclose(library);
  }

  template <class Target>
  bool find(Target& target, const char* name) {
    void* symbol = ::dlsym(library, name);
    target = reinterpret_cast<Target>(symbol);
    return symbol != nullptr;
  }

  bool load() {
    library = ::dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return false;
    return find(connectToFd, "wl_display_connect_to_fd") && find(disconnect, "wl_display_disconnect") &&
           find(getFd, "wl_display_get_fd") && find(getError, "wl_display_get_error") &&
           find(flush, "wl_display_flush") && find(prepareRead, "wl_display_prepare_read") &&
           find(cancelRead, "wl_display_cancel_read") && find(readEvents, "wl_display_read_events") &&
           find(dispatchPending, "wl_display_dispatch_pending") && find(marshalFlags, "wl_proxy_marshal_flags") &&
           find(addListener, "wl_proxy_add_listener") && find(destroyProxy, "wl_proxy_destroy") &&
           find(getVersion, "wl_proxy_get_version") && find(setLogHandler, "wl_log_set_handler_client") &&
           find(registryInterface, "wl_registry_interface") && find(callbackInterface, "wl_callback_interface");
  }
};

// wl_display's requests, by their opcodes in the core protocol.
constexpr std::uint32_t displaySync = 0;
constexpr std::uint32_t displayGetRegistry = 1;

void dropMessage(const char*, va_list) {}
// What the Wayland client library does with its messages by default.
void messageToStandardError(const char* format, va_list arguments) { std::vfprintf(stderr, format, arguments); }

// Drops the library's messages while it lives, then gives them back to
// standard error, where the window library's own connection has them.
class QuietLog {
 public:
  explicit QuietLog(const WaylandClient& client) : client_(client) { client_.setLogHandler(dropMessage); }
  ~QuietLog() { client_.setLogHandler(messageToStandardError); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  const WaylandClient& client_;
};

// A connected socket to `path`, non-blocking, so that a listener whose
// queue of connections is full refuses at once (EAGAIN) instead of
// holding the program; -1 with errno on failure.
int connectTo(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path, length + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void onCallbackDone(void* data, void*, std::uint32_t) { *static_cast<bool*>(data) = true; }

// The error of a connection that failed: EPIPE or ECONNRESET where the
// compositor closed it, EPROTO for anything else (the library's own error
// is then the errno value of whatever call came last, even EAGAIN, for a
// message it cannot take).
int failure(const WaylandClient& client, wl_display* display) {
  int error = client.getError(display);
  if (error == 0) error = errno;
  return error == EPIPE || error == ECONNRESET ? error : EPROTO;
}

// One round trip on the connection: the compositor's globals, asked for as
// the window library asks, then a sync whose answer follows them. 0 once
// the answer is in.
int roundTrip(const WaylandClient& client, wl_display* display, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  auto* displayProxy = reinterpret_cast<wl_proxy*>(display);
  const std::uint32_t version = client.getVersion(displayProxy);
  wl_proxy* registry =
      client.marshalFlags(displayProxy, displayGetRegistry, client.registryInterface, version, 0, nullptr);
  wl_proxy* callback = client.marshalFlags(displayProxy, displaySync, client.callbackInterface, version, 0, nullptr);
  if (registry == nullptr || callback == nullptr) {
    const int error = failure(client, display);
    if (callback != nullptr) client.destroyProxy(callback);
    if (registry != nullptr) client.destroyProxy(registry);
    return error;
  }
  bool answered = false;
  // wl_callback_listener: one function, `done`.
  static void (*callbackListener[])(void) = {reinterpret_cast<void (*)(void)>(onCallbackDone)};
  client.addListener(callback, callbackListener, &answered);

  const int fd = client.getFd(display);
  int result = 0;
  while (!answered) {
    if (client.prepareRead(display) != 0) {
      // Events already queued: take them first.
      if (client.dispatchPending(display) < 0) {
        result = failure(client, display);
        break;
      }
      continue;
    }
    if (client.flush(display) < 0 && errno != EAGAIN) {
      client.cancelRead(display);
      result = failure(client, display);
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      client.cancelRead(display);
      result = ETIMEDOUT;
      break;
    }
    // Another lightweight thread that is ready runs first; the connection
    // is then only looked at. With none ready, nobody else needs the
    // processor, and the poll waits (a time slice's signal cuts it short).
    const bool othersRan = quadrel::threads::yieldToOthers();
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, othersRan ? 0 : static_cast<int>(left.count()));
    if (ready <= 0) {
      const int error = errno;
      client.cancelRead(display);
      if (ready < 0 && error != EINTR) {
        result = error;
        break;
      }
      continue;
    }
    errno = 0;
    if (client.readEvents(display) < 0 || client.dispatchPending(display) < 0) {
      result = failure(client, display);
      break;
    }
  }
  client.destroyProxy(callback);
  client.destroyProxy(registry);
  return result;
}

}  // namespace

extern "C" {

std::int32_t probeWaylandCompositor(const char* socketPath, std::int32_t timeoutMilliseconds) {
  WaylandClient client;
  if (!client.load()) return ELIBACC;
  const QuietLog quiet(client);
  const int fd = connectTo(socketPath);
  if (fd < 0) return errno;
  wl_display* display = client.connectToFd(fd);  // takes the descriptor, also on failure
  if (display == nullptr) return errno != 0 ? errno : ENOMEM;
  const int result = roundTrip(client, display, std::chrono::milliseconds(timeoutMilliseconds));
  client.disconnect(display);
  return result;
}

}  // extern "C"
