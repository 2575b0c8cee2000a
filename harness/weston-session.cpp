// WestonSession: weston under a watchdog shell, its XWayland display read from its log, its output found on the host.
#include "harness/weston-session.hpp"

#include "harness/system-error.hpp"
#include "harness/x-display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Weston's XWayland takes the first display number that has no lock file in
// /tmp and whose socket names are free, and there replaces the socket file
// in /tmp/.X11-unix, which a server that was killed leaves behind. One that
// another user's server left cannot be replaced, in that sticky folder, by
// anyone but root: weston then starts no XWayland. While weston starts, such
// numbers have a lock file of this process, which weston takes for a
// running server's, and passes them by.
class ForeignSocketLocks {
 public:
  ForeignSocketLocks() {
    if (::geteuid() == 0) return;
    const std::filesystem::path sockets = "/tmp/.X11-unix";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sockets, error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 2 || name[0] != 'X' || name.find_first_not_of("0123456789", 1) != std::string::npos) continue;
      struct stat file {};
      if (::lstat(entry.path().c_str(), &file) != 0 || file.st_uid == ::geteuid()) continue;
      const std::string lock = "/tmp/." + name + "-lock";
      const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (fd < 0) continue;  // a server's own lock, or one that just came
      char pid[16];
      const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
      const bool written = ::write(fd, pid, static_cast<std::size_t>(length)) == length;
      ::close(fd);
      if (written) locks_.push_back(lock);
      else ::unlink(lock.c_str());
    }
  }
  ~ForeignSocketLocks() {
    for (const std::string& lock : locks_) ::unlink(lock.c_str());
  }
  ForeignSocketLocks(const ForeignSocketLocks&) = delete;
  ForeignSocketLocks& operator=(const ForeignSocketLocks&) = delete;

 private:
  std::vector<std::string> locks_;
};

// Weston's output is the only window on its host; without a window manager
// there it sits at the root's origin. Its size is the output's times the
// scale.
WindowId findOutputWindow(XDisplay& x, ScreenSize output, int scale) {
  for (WindowId window : x.topLevelWindows()) {
    const auto g = x.geometry(window);
    if (g && g->width == output.width * scale && g->height == output.height * scale) return window;
  }
  return 0;
}

// The host's pointer to the output's far corner. Weston's x11 back end
// takes the pointer's position from its entering the output window and
// follows it by the motions after that, so the pointer first leaves the
// window where the host's screen has room, and enters it again there.
void parkHostPointer(XDisplay& x, WindowId outputWindow) {
  const auto g = x.geometry(outputWindow);
  if (!g) throw std::runtime_error("weston's output window has gone");
  const XDisplay::Point outside = parkingSpot(x);
  if (outside.x >= g->x + g->width || outside.y >= g->y + g->height) x.movePointer(outside.x, outside.y);
  x.movePointer(g->x + g->width - 1, g->y + g->height - 1);
}

// The background and no panel, so that a window on the output stands out;
// no idle fade.
std::string writeConfiguration(const std::string& folder) {
  const std::string path = folder + "/weston.ini";
  char colour[16];
  std::snprintf(colour, sizeof colour, "0xff%02x%02x%02x", WestonSession::background.r, WestonSession::background.g,
                WestonSession::background.b);
  std::ofstream file(path);
  file << "[core]\nidle-time=0\n\n[shell]\npanel-position=none\nbackground-color=" << colour << "\n";
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
  return path;
}

// Waits until the output shows the background at its origin, which the
// desktop shell's client paints once it runs.
bool waitForBackground(XDisplay& x, WindowId output, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (const auto image = x.capture(output); image && image->at(0, 0) == WestonSession::background) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

}  // namespace

WestonSession::WestonSession(const std::string& host, WestonOptions options, milliseconds timeout)
    : options_(std::move(options)), runtimeDir_("quadrel-weston"), socket_(uniqueSocketName()) {
  const auto deadline = Clock::now() + timeout;
  std::optional<ForeignSocketLocks> foreignSockets;
  if (options_.xwayland) foreignSockets.emplace();
  try {
    std::vector<std::string> args{"--config=" + writeConfiguration(runtimeDir_.path()),
                                  "--backend=x11-backend.so",
                                  "--use-pixman",
                                  "--socket=" + socket_,
                                  "--width=" + std::to_string(options_.output.width),
                                  "--height=" + std::to_string(options_.output.height),
                                  "--scale=" + std::to_string(options_.scale)};
    if (options_.xwayland) args.emplace_back("--xwayland");
    std::vector<EnvChange> env{{"XDG_RUNTIME_DIR", runtimeDir_.path()},
                               {"DISPLAY", host},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"WAYLAND_SOCKET", std::nullopt}};
    if (!options_.closeModule.empty()) {
      closeFifo_ = runtimeDir_.path() + "/close-requests";
      args.push_back("--modules=" + options_.closeModule);
      env.push_back({"QUADREL_WESTON_CLOSE_FIFO", closeFifo_});
    }
    server_ = std::make_unique<WatchedServer>(watchdog, "weston-watchdog", std::move(args), std::move(env));
  } catch (...) {
    stop();
    throw;
  }
  const std::string pid = server_->readReport(deadline);
  westonPid_ = pid.empty() ? -1 : std::atoi(pid.c_str());

  std::string failure;
  try {
    if (westonPid_ <= 0) {
      failure = "no process id";
    } else if (options_.xwayland) {
      const auto listening = waitForLog(server_->process(), listeningLine, deadline);
      if (!listening) {
        failure = "no XWayland display";
      } else {
        display_ = ":" + listening->substr(0, listening->find_first_not_of("0123456789"));
        foreignSockets.reset();
        const int trigger = connectToDisplay(display_.substr(1));
        const bool managed = waitForLog(server_->process(), windowManagerLine, deadline).has_value();
        ::close(trigger);
        if (!managed) failure = "XWayland or its window manager did not start";
      }
    }
    if (failure.empty()) {
      XDisplay x(host);
      // The output's window shows up once weston has its back end going.
      while ((outputWindow_ = findOutputWindow(x, options_.output, options_.scale)) == 0 && Clock::now() < deadline &&
             server_->process().running())
        std::this_thread::sleep_for(milliseconds(20));
      if (outputWindow_ == 0) failure = "no window of weston's output size on " + host;
      else if (!options_.xwayland && !waitForBackground(x, outputWindow_, deadline))
        failure = "the output shows no background";
      else parkHostPointer(x, outputWindow_);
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

void WestonSession::requestClose() {
  if (closeFifo_.empty()) throw std::runtime_error("weston runs without the close module");
  const int fd = ::open(closeFifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw systemError("cannot open " + closeFifo_);
  const ssize_t written = ::write(fd, "c", 1);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (written != 1) throw systemError("cannot write to " + closeFifo_);
}

void WestonSession::kill() {
  if (server_ && !server_->stopped() && westonPid_ > 0) ::kill(westonPid_, SIGKILL);
}

void WestonSession::pause() {
  if (server_ && !server_->stopped() && westonPid_ > 0) ::kill(westonPid_, SIGSTOP);
}

void WestonSession::resume() {
  if (server_ && !server_->stopped() && westonPid_ > 0) ::kill(westonPid_, SIGCONT);
}

std::string WestonSession::log() const {
  return server_ && !server_->stopped() ? server_->process().stderrText() : log_;
}

void WestonSession::stop() {
  if (server_ && !server_->stopped()) {
    resume();  // a halted weston would not take the request to end
    // A weston that ignores the request: the shell has not reaped it, so
    // its process group is still its own.
    log_ = server_->stop([this] {
      if (westonPid_ > 0) ::kill(-westonPid_, SIGKILL);
    });
  }
  runtimeDir_.remove();
}

}  // namespace quadrel::harness
