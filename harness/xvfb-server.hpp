#pragma once
// XvfbServer: a private virtual X server for one test or benchmark. It
// picks a free display number itself and is stopped when the object goes
// away, so tests that run in parallel never share a screen or a pointer.

#include "harness/watched-server.hpp"

#include <memory>
#include <string>

namespace quadrel::harness {

struct ScreenSize {
  int width = 1280;
  int height = 1024;
};

class XvfbServer {
 public:
  // Starts Xvfb and waits until it accepts connections; throws
  // std::runtime_error (with the server's own messages) if it does not.
  explicit XvfbServer(ScreenSize size = {}, milliseconds timeout = milliseconds(20000));
  ~XvfbServer();

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // The value for DISPLAY, e.g. ":3".
  const std::string& display() const { return display_; }
  ScreenSize size() const { return size_; }

  // Stops the server now (the programs connected to it lose their display).
  void stop();
  // What the server wrote on standard error, once it has stopped.
  const std::string& errors() const { return errors_; }

 private:
  ScreenSize size_;
  std::string display_;
  std::unique_ptr<WatchedServer> server_;
  std::string errors_;
};

}  // namespace quadrel::harness
