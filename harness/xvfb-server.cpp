// XvfbServer: Xvfb as a watched server, its display number read from -displayfd.
#include "harness/xvfb-server.hpp"

#include <stdexcept>

namespace quadrel::harness {
namespace {

// Xvfb is stopped when the watch pipe ends; the program under test then
// loses its display and ends as well.
constexpr const char* watchdog =
    "Xvfb \"$@\" 4<&- & server=$!\n"
    "{ read -r _ <&4; kill \"$server\"; } 2>/dev/null &\n"
    "wait \"$server\"\n";

}  // namespace

XvfbServer::XvfbServer(ScreenSize size, milliseconds timeout) : size_(size) {
  // Xvfb writes the display number it took, followed by a line feed, to
  // the descriptor named by -displayfd once it is ready for clients.
  server_ = std::make_unique<WatchedServer>(
      watchdog, "xvfb-watchdog",
      std::vector<std::string>{"-displayfd", std::to_string(WatchedServer::reportFd), "-screen", "0",
                               std::to_string(size.width) + "x" + std::to_string(size.height) + "x24", "-nolisten",
                               "tcp", "-noreset"});
  const std::string number = server_->readReport(Clock::now() + timeout);
  if (number.empty()) {
    const std::string why = server_->process().running() ? "no display number in time" : "it ended";
    stop();
    throw std::runtime_error("Xvfb did not start (" + why + "):\n" + errors_);
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (server_ && !server_->stopped()) errors_ = server_->stop();
}

}  // namespace quadrel::harness
