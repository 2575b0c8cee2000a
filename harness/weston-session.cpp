// WestonSession: weston under a watchdog shell, its XWayland display read from its log.
#include "weston-session.hpp"

#include "system-error.hpp"
#include "x-display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quadrel::harness {
namespace {

// Weston runs in a session (and process group) of its own, with XWayland
// and its clients (the desktop shell, the on-screen keyboard). The shell
// reports weston's pid on descriptor 3 and stops weston as soon as the
// harness's end of the watch pipe closes: when the harness stops it, but
// also when the test process dies without cleaning up. Whatever of the
// group outlives weston goes with it.
constexpr const char* watchdog =
    "setsid weston \"$@\" 3>&- 4<&- & server=$!\n"
    "echo \"$server\" >&3\n"
    "exec 3>&-\n"
    "{ read -r _ <&4; kill \"$server\"; } 2>/dev/null &\n"
    "wait \"$server\"; status=$?\n"
    "kill -KILL -- \"-$server\" 2>/dev/null\n"
    "exit \"$status\"\n";

// What weston logs once XWayland's display accepts connections (XWayland
// itself starts with the first one), and once its window manager runs on it.
constexpr const char* listeningLine = "xserver listening on display :";
constexpr const char* windowManagerLine = "created wm, root ";

std::string uniqueSocketName() {
  static std::atomic<int> counter{0};
  return "quadrel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Waits until weston's log holds `marker`; returns the log from there on.
std::optional<std::string> waitForLog(ChildProcess& weston, const std::string& marker, Clock::time_point deadline) {
  for (;;) {
    const std::string log = weston.stderrText();
    const std::size_t at = log.find(marker);
    if (at != std::string::npos) return log.substr(at + marker.size());
    if (Clock::now() >= deadline || !weston.running()) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// A connection to the display's socket, which makes weston start XWayland.
int connectToDisplay(const std::string& number) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw systemError("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + number;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    throw systemError("cannot connect to " + path);
  }
  return fd;
}

// Weston's output is the only window on its host; without a window manager
// there it sits at the root's origin.
void parkHostPointer(const std::string& host, ScreenSize output) {
  XDisplay x(host);
  for (WindowId window : x.topLevelWindows()) {
    const auto g = x.geometry(window);
    if (g && g->width == output.width && g->height == output.height) {
      x.movePointer(g->x + g->width - 1, g->y + g->height - 1);
      return;
    }
  }
  throw std::runtime_error("no window of weston's output size on " + host);
}

}  // namespace

WestonSession::WestonSession(const std::string& host, ScreenSize output, milliseconds timeout)
    : output_(output), runtimeDir_("quadrel-weston"), socket_(uniqueSocketName()) {
  const auto deadline = Clock::now() + timeout;
  try {
    server_ = std::make_unique<WatchedServer>(
        watchdog, "weston-watchdog",
        std::vector<std::string>{"--backend=x11-backend.so", "--use-pixman", "--xwayland", "--socket=" + socket_,
                                 "--width=" + std::to_string(output.width),
                                 "--height=" + std::to_string(output.height)},
        std::vector<EnvChange>{{"XDG_RUNTIME_DIR", runtimeDir_.path()},
                               {"DISPLAY", host},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"WAYLAND_SOCKET", std::nullopt}});
  } catch (...) {
    stop();
    throw;
  }
  const std::string pid = server_->readReport(deadline);
  westonPid_ = pid.empty() ? -1 : std::atoi(pid.c_str());

  std::string failure;
  try {
    const auto listening = westonPid_ > 0 ? waitForLog(server_->process(), listeningLine, deadline) : std::nullopt;
    if (!listening) {
      failure = "no XWayland display";
    } else {
      display_ = ":" + listening->substr(0, listening->find_first_not_of("0123456789"));
      const int trigger = connectToDisplay(display_.substr(1));
      const bool managed = waitForLog(server_->process(), windowManagerLine, deadline).has_value();
      ::close(trigger);
      if (!managed) failure = "XWayland or its window manager did not start";
      else parkHostPointer(host, output);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    const std::string state = server_->process().running() ? "still running" : "it ended";
    stop();
    throw std::runtime_error("weston did not start (" + failure + "; " + state + "):\n" + log_);
  }
}

WestonSession::~WestonSession() { stop(); }

std::string WestonSession::log() const {
  return server_ && !server_->stopped() ? server_->process().stderrText() : log_;
}

void WestonSession::stop() {
  if (server_ && !server_->stopped()) {
    // A weston that ignores the request: the shell has not reaped it, so
    // its process group is still its own.
    log_ = server_->stop([this] {
      if (westonPid_ > 0) ::kill(-westonPid_, SIGKILL);
    });
  }
  runtimeDir_.remove();
}

}  // namespace quadrel::harness
