// A process limit (RLIMIT_NPROC, `ulimit -u`) below what the software
// renderer starts: Mesa's llvmpipe starts two threads per processor when
// the window's context is made, and where they do not all start it waits
// for them forever, with no window and no line. The program finds that out
// first and has llvmpipe render on its own thread instead: the window
// opens, the square follows the pointer, every event has its line, exit
// status 0 and nothing on standard error. An LP_NUM_THREADS that the user
// set stands (llvmpipe keeps the threads it names); set but empty, it is
// unset, as llvmpipe reads it. Without a limit llvmpipe keeps its threads.
//
// The limit binds a user that is not root, and counts every thread of that
// user: the program runs as a user id of its own (no other process has it),
// which needs the test to run as root. That user runs copies of the
// program and of what the sanitizer build preloads, in a folder that any
// user may enter: the build tree may be in one that only its owner may (a
// clone under /root). Its home is a folder of its own there, as a user's
// is, for the driver's shader cache.

#include "harness/scratch-directory.hpp"
#include "harness/system-error.hpp"
#include "tests/e2e/expected-lines.hpp"
#include "tests/e2e/marker-expectation.hpp"
#include "tests/e2e/quadrel-session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace quadrel::reliability {
namespace {

using namespace quadrel::harness;

// The process limit, and LP_NUM_THREADS as the user gives it (no value:
// unset).
struct LimitCase {
  int limit;
  std::optional<std::string> lpNumThreads;
  const char* name;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ProcessLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The rasteriser threads of a running process: llvmpipe names them
// "llvmpipe-0" and so on (its other threads, and Mesa's shader cache
// thread, go by other names).
std::size_t rendererThreadsOf(pid_t pid) {
  std::size_t threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("llvmpipe")) ++threads;
  }
  return threads;
}

// A copy of `file` in `folder` that every user may read and run.
std::string copyForEveryone(const std::string& file, const ScratchDirectory& folder) {
  const std::filesystem::path copy = std::filesystem::path(folder.path()) / std::filesystem::path(file).filename();
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  if (::chmod(copy.c_str(), 0755) != 0) throw systemError("chmod " + copy.string());
  return copy.string();
}

TEST_P(ProcessLimitTest, TheWindowOpensAndAnswers) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting the program as a user of its own needs root";
  const int limit = GetParam().limit;
  const std::optional<std::string>& lpNumThreads = GetParam().lpNumThreads;
  const std::string user = std::to_string(200000 + ::getpid());
  const ScratchDirectory copies("quadrel-process-limit");
  if (::chmod(copies.path().c_str(), 0755) != 0) throw systemError("chmod " + copies.path());
  SessionOptions options;
  options.program = copyForEveryone(quadrelBinary(), copies);
  const std::string home = copies.path() + "/home";
  const auto id = static_cast<uid_t>(std::stoul(user));
  if (::mkdir(home.c_str(), 0700) != 0 || ::chown(home.c_str(), id, id) != 0) throw systemError("home " + home);
  options.env.push_back({"HOME", home});
  options.env.push_back({"XDG_CACHE_HOME", std::nullopt});
  options.env.push_back({"LP_NUM_THREADS", lpNumThreads});
  if (const char* preload = std::getenv("LD_PRELOAD"); preload != nullptr && *preload != '\0') {
    std::istringstream list(preload);
    std::string copied;
    for (std::string library; std::getline(list, library, ':');)
      if (!library.empty()) copied += (copied.empty() ? "" : ":") + copyForEveryone(library, copies);
    options.env.push_back({"LD_PRELOAD", copied});
  }
  options.wrapper = {
      "setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "prlimit", "--nproc=" + std::to_string(limit),
      "--"};
  // The leak checker of the sanitizer build stops the program with a
  // thread of its own at the exit, which would not start either.
  if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr)
    options.env.push_back({"ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0"});
  QuadrelSession session(options);

  ExpectedLines expected;
  struct Spot {
    int x;
    int y;
  };
  for (const Spot spot : {Spot{125, 375}, Spot{250, 250}, Spot{375, 125}}) {
    const int x = spot.x;
    const int y = spot.y;
    session.pointerTo(x, y);
    expected.add(moved);
    const Image image =
        session.waitForScreen([&](const Image& i) { return markerMismatch(i, Hue::Red, x, y).empty(); });
    EXPECT_EQ(markerMismatch(image, Hue::Red, x, y), "") << "square expected at " << x << ", " << y;
  }
  EXPECT_TRUE(session.waitForLines(expected.count())) << session.report();
  // The renderer on the program's own thread, or with the threads that the
  // user's value gives it.
  const std::size_t threads = rendererThreadsOf(session.program().pid());
  if (lpNumThreads.value_or("").empty()) EXPECT_EQ(threads, 0u);
  else EXPECT_EQ(std::to_string(threads), *lpNumThreads) << "the user's LP_NUM_THREADS did not stand";

  EXPECT_EQ(session.closeAndCheck({.status = 0, .stderrText = "", .lines = expected}), "");
  std::cout << "process limit " << limit << ", LP_NUM_THREADS " << (lpNumThreads ? "'" + *lpNumThreads + "'" : "unset")
            << " (user " << user << "): " << threads << " renderer threads, "
            << countLines(session.program().stdoutText()) << " lines\n";
}

INSTANTIATE_TEST_SUITE_P(Limit, ProcessLimitTest,
                         ::testing::Values(LimitCase{1, std::nullopt, "Nproc1"}, LimitCase{5, std::nullopt, "Nproc5"},
                                           LimitCase{10, std::nullopt, "Nproc10"},
                                           LimitCase{5, "", "Nproc5EmptyRenderThreads"},
                                           LimitCase{10, "2", "Nproc10TwoRenderThreadsOfTheUser"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no limit in the way, llvmpipe keeps the threads it starts (on a
// machine of one processor it starts none).
TEST(ProcessLimit, WithoutALimitTheRendererKeepsItsThreads) {
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "llvmpipe starts no threads on one processor";
  SessionOptions options;
  options.env.push_back({"LP_NUM_THREADS", std::nullopt});
  QuadrelSession session(options);
  EXPECT_GT(rendererThreadsOf(session.program().pid()), 0u) << "the renderer went on the program's thread";
  EXPECT_EQ(session.closeAndCheck({}), "");
}

}  // namespace
}  // namespace quadrel::reliability
