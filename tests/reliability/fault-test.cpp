// The program's surroundings failing: standard streams closed or leading
// nowhere, the display going away under it, and start-up without what it
// needs. Each case checks the exit status and the text on standard error.

#include "harness/window-library.hpp"
#include "tests/e2e/expected-lines.hpp"
#include "tests/reliability/queued-input.hpp"
#include "tests/reliability/strace-log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quadrel::reliability {
namespace {

// Where descriptor `fd` of process `pid` leads, and its access mode.
struct Descriptor {
  std::string target;
  int accessMode = -1;
};

std::optional<Descriptor> descriptorOf(pid_t pid, int fd) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code error;
  const auto target = std::filesystem::read_symlink(base + "/fd/" + std::to_string(fd), error);
  if (error) return std::nullopt;
  std::ifstream info(base + "/fdinfo/" + std::to_string(fd));
  Descriptor d{target.string()};
  for (std::string line; std::getline(info, line);)
    if (line.starts_with("flags:")) d.accessMode = static_cast<int>(std::stol(line.substr(6), nullptr, 8)) & O_ACCMODE;
  return d;
}

// A few events inside the window and the lines they print.
ExpectedLines somePointerInput(QuadrelSession& session) {
  ExpectedLines lines;
  for (int x : {100, 260, 380}) {
    session.pointerTo(x, 200);
    lines.add(moved);
  }
  session.press();
  session.release();
  lines.add(clicked);
  lines.add(released);
  return lines;
}

struct ClosedStream {
  const char* name;
  const char* redirection;  // the shell's way of closing it
  int fd;
};

void PrintTo(const ClosedStream& c, std::ostream* os) { *os << c.name; }

class ClosedStreamTest : public ::testing::TestWithParam<ClosedStream> {};

// The program finds the descriptor closed at start and keeps it occupied
// by /dev/null, read-only, before the window library opens its display
// connection, which would otherwise take the lowest free number.
TEST_P(ClosedStreamTest, IsHeldByDevNullReadOnlyAndTheProgramRunsOn) {
  const ClosedStream& c = GetParam();
  QuadrelSession session({.wrapper = {"/bin/sh", "-c", std::string("exec \"$0\" ") + c.redirection}});

  const auto d = descriptorOf(session.program().pid(), c.fd);
  ASSERT_TRUE(d.has_value()) << "descriptor " << c.fd << " is closed";
  EXPECT_EQ(d->target, "/dev/null");
  EXPECT_EQ(d->accessMode, O_RDONLY);

  const ExpectedLines printed = somePointerInput(session);
  // Without standard output the first line fails to be written, which stops
  // the lines quietly; otherwise every event has its line.
  EXPECT_EQ(session.closeAndCheck(
                {.status = 0, .stderrText = "", .lines = c.fd == STDOUT_FILENO ? ExpectedLines{} : printed}),
            "");
}

INSTANTIATE_TEST_SUITE_P(StandardStreams, ClosedStreamTest,
                         ::testing::Values(ClosedStream{"input", "<&-", STDIN_FILENO},
                                           ClosedStream{"output", ">&-", STDOUT_FILENO},
                                           ClosedStream{"error", "2>&-", STDERR_FILENO}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writing a line fails with EPIPE instead of raising SIGPIPE: the lines
// stop quietly at the first one, and the window goes on until it is
// closed. strace shows the failed write, so the close request is sent
// only once the failure has happened.
TEST(StandardStreams, OutputToAPipeWithoutReaderStopsTheLinesQuietly) {
  const std::string firstLine = "write(1, \"mouse moved\\n\", 12)";
  const StraceLog trace;
  // Signals are left out of the trace: under ptrace even an ignored SIGPIPE
  // is shown. The exit status tells whether one ended the program.
  SessionOptions launch = trace.launch("write", "none");
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  ::close(pipeFds[0]);
  launch.passedFds = {{pipeFds[1], STDOUT_FILENO}};
  std::optional<QuadrelSession> session;
  try {
    session.emplace(launch);
  } catch (...) {
    ::close(pipeFds[1]);
    throw;
  }
  ::close(pipeFds[1]);

  session->pointerTo(250, 250);
  ASSERT_TRUE(trace.waitForLineWith(firstLine, eventTimeout)) << "the first line was never written";
  // More events after the failure are handled without a line.
  somePointerInput(*session);
  EXPECT_TRUE(session->program().running());

  // Standard output was the test's pipe: the trace shows what went to it.
  EXPECT_EQ(session->closeAndCheck({.status = 0, .stderrText = "", .lines = leftToTheTest}), "");
  const auto lines = trace.lines();
  const auto writes = linesWith(lines, "write(1, ");
  ASSERT_EQ(writes.size(), 1u) << "one attempt, by the first event's line";
  EXPECT_NE(lines[writes[0]].find("= -1 EPIPE"), std::string::npos) << lines[writes[0]];
}

struct DisplayLoss {
  const char* name;
  int queuedMotions;  // pointer input in flight when the server goes
};

void PrintTo(const DisplayLoss& c, std::ostream* os) { *os << c.name; }

class DisplayLossTest : public ::testing::TestWithParam<DisplayLoss> {};

TEST_P(DisplayLossTest, EndsTheProgramWithOneLineAndStatusOne) {
  constexpr milliseconds lossTimeout{30000};
  QuadrelSession session;
  QueuedInput input(session.x(), session.windowOrigin().x, session.windowOrigin().y);
  for (int i = 0; i < GetParam().queuedMotions; ++i) input.motion(250 + i % 2, 250);
  session.disconnect();  // sends what is queued
  session.server().stop();

  // Lines for some of the queued motions may have come before the loss.
  EXPECT_EQ(session.waitForEndAndCheck("the X server ended",
                                       {.status = 1,
                                        .stderrText = "unhandled exception: Fail: the display connection was lost\n",
                                        .lines = leftToTheTest},
                                       lossTimeout),
            "");
}

INSTANTIATE_TEST_SUITE_P(Display, DisplayLossTest,
                         ::testing::Values(DisplayLoss{"WhileIdle", 0}, DisplayLoss{"DuringPointerInput", 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartupFailure {
  const char* name;
  bool withServer;  // a private Xvfb as DISPLAY, else `display` as it is given
  std::optional<std::string> display;
  std::vector<EnvChange> env;
  std::string message;  // the whole line, or its start when `prefixOnly`
  bool prefixOnly;
};

void PrintTo(const StartupFailure& c, std::ostream* os) { *os << c.name; }

class StartupFailureTest : public ::testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailureTest, EndsWithStatusOneAndOneLineThatSaysWhy) {
  const StartupFailure& c = GetParam();
  std::optional<XvfbServer> server;
  if (c.withServer) server.emplace();
  std::vector<EnvChange> env{{"DISPLAY", server ? server->display() : c.display}, {"WAYLAND_DISPLAY", std::nullopt}};
  env.insert(env.end(), c.env.begin(), c.env.end());
  const auto program = launchQuadrel(env);

  EXPECT_EQ(
      waitForEndAndCheck(*program, "its start", {.status = 1, .stderrText = leftToTheTest, .lines = {}}, startTimeout),
      "");
  const std::string err = program->stderrText();
  EXPECT_EQ(countLines(err), 1u) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  if (c.prefixOnly) EXPECT_TRUE(err.starts_with(c.message)) << err;
  else EXPECT_EQ(err, c.message);
}

const std::string cannotInitialise = "unhandled exception: Fail: cannot initialise the window library: ";

std::string noDisplayLine() {
  const std::string start = "unhandled exception: Fail: no display to open the window on: ";
  const std::string whatToDo = "start the program from a terminal of your desktop session";
  if (windowLibraryHasWayland()) return start + "neither WAYLAND_DISPLAY nor DISPLAY is set; " + whatToDo + "\n";
  return start + "DISPLAY is not set, and this build's window library has no Wayland to use WAYLAND_DISPLAY with; " +
         whatToDo + " (on a Wayland desktop, with XWayland)\n";
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupFailureTest,
    ::testing::Values(
        // Found out before the window library starts, so that it tries
        // no window system; what it could have offered is named.
        StartupFailure{"NoDisplay", false, std::nullopt, {}, noDisplayLine(), false},
        StartupFailure{"NobodyServesTheDisplay",
                       false,
                       ":65000",
                       {},
                       cannotInitialise + "X11: Failed to open display :65000\n",
                       false},
        // The driver offers OpenGL 2.1 only; the window asks for major version 3.
        StartupFailure{
            "NoVersion3Context",
            true,
            std::nullopt,
            {{"MESA_GL_VERSION_OVERRIDE", "2.1"}},
            "unhandled exception: Fail: cannot open the window: GLX: Failed to create context: GLXBadFBConfig\n",
            false},
        // Without ES 3 compatibility "#version 300 es" is refused. Mesa's
        // shader cache would skip the compile of a shader it has seen, and the
        // failure would show only at link time, so it is turned off.
        StartupFailure{
            "ShadingLanguageRefused",
            true,
            std::nullopt,
            {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_ES3_compatibility"}, {"MESA_SHADER_CACHE_DISABLE", "true"}},
            "unhandled exception: Fail: the grid vertex shader does not compile: 0:1(10): error: GLSL "
            "ES 3.00 is not supported.",
            true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::reliability
