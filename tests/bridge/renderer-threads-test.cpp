// The room for the software renderer's threads: the choice from the limits
// and their counts, and the limits as read off a /proc and a cgroup tree
// made for the test.

#include "bridge/renderer-threads.hpp"

#include "harness/scratch-directory.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quadrel::bridge {
namespace {

constexpr std::int64_t wanted = 31;  // llvmpipe's on 15 processors

const char* name(RendererChoice choice) {
  switch (choice) {
    case RendererChoice::AsTheDriverWants:
      return "as the driver wants";
    case RendererChoice::OnTheCallersThread:
      return "on the caller's thread";
    case RendererChoice::TryThem:
      return "try them";
  }
  return "?";
}

TEST(RendererThreads, TheChoiceFollowsTheLimitsAndTheUsersValue) {
  const TaskLimit none{};
  struct Case {
    const char* name;
    const char* lpNumThreads;
    TaskLimit user;
    TaskLimit cgroup;
    RendererChoice choice;
  };
  const Case cases[] = {
      {"no limit", nullptr, none, none, RendererChoice::AsTheDriverWants},
      {"a distribution's process limit", nullptr, {96333, 424}, none, RendererChoice::AsTheDriverWants},
      {"systemd's TasksMax with room", nullptr, none, {4915, 40}, RendererChoice::AsTheDriverWants},
      {"room for exactly the threads", nullptr, {100, 100 - wanted}, none, RendererChoice::AsTheDriverWants},
      {"one thread too few", nullptr, {100, 100 - wanted + 1}, none, RendererChoice::OnTheCallersThread},
      {"nproc 1, the process itself", nullptr, {1, 1}, none, RendererChoice::OnTheCallersThread},
      {"nproc 5", nullptr, {5, 1}, none, RendererChoice::OnTheCallersThread},
      {"nproc 10", nullptr, {10, 1}, none, RendererChoice::OnTheCallersThread},
      {"a cgroup near its pids.max", nullptr, {96333, 424}, {50, 45}, RendererChoice::OnTheCallersThread},
      {"the user's value under a limit", "2", {5, 1}, {10, 9}, RendererChoice::AsTheDriverWants},
      {"the user's 0", "0", none, none, RendererChoice::AsTheDriverWants},
      {"set but empty under a limit", "", {5, 1}, none, RendererChoice::OnTheCallersThread},
      {"set but empty, no limit", "", none, none, RendererChoice::AsTheDriverWants},
      {"a limit too low for any count", nullptr, {wanted, std::nullopt}, none, RendererChoice::OnTheCallersThread},
      {"a limit of unknown count", nullptr, {wanted + 1, std::nullopt}, none, RendererChoice::TryThem},
      {"a cgroup of unknown count", nullptr, none, {1000, std::nullopt}, RendererChoice::TryThem},
      {"unknown count, the other limit too low",
       nullptr,
       {1000, std::nullopt},
       {40, 30},
       RendererChoice::OnTheCallersThread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RendererChoice choice = chooseRendererThreads(c.lpNumThreads, {c.user, c.cgroup}, wanted);
    EXPECT_EQ(choice, c.choice) << name(choice) << ", expected " << name(c.choice);
  }
}

// A /proc and a /sys/fs/cgroup of the test's own.
class RendererThreadRoom : public ::testing::Test {
 protected:
  void write(const std::string& file, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(root.path()) / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A process of `user` with `threads` threads in the test's /proc.
  void process(int pid, long user, int threads) {
    write("proc/" + std::to_string(pid) + "/status", "Name:\tx\nUid:\t" + std::to_string(user) + "\t" +
                                                         std::to_string(user) + "\t0\t0\nThreads:\t" +
                                                         std::to_string(threads) + "\n");
  }
  ThreadRoom room() { return readThreadRoom(wanted, root.path() + "/proc", root.path() + "/cgroup"); }

  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &saved), 0);
    write("proc/self/status", "Name:\tquadrel\nCapEff:\t0000000000000000\n");
    write("proc/self/cgroup", "0::/\n");
  }
  void TearDown() override { ::setrlimit(RLIMIT_NPROC, &saved); }
  // The test process's own soft RLIMIT_NPROC, put back after the test.
  void limitProcesses(rlim_t most) {
    rlimit limit = saved;
    limit.rlim_cur = most;
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &limit), 0);
  }

  harness::ScratchDirectory root{"quadrel-renderer-threads"};
  rlimit saved{};
};

// Every thread of the system is counted where that leaves room enough;
// where it does not, the threads of the process's real user alone, one
// process after the other.
TEST_F(RendererThreadRoom, TheUsersThreadsAreCountedOnlyWhereEveryThreadIsTooMany) {
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1000) GTEST_SKIP() << "the hard process limit is lower";
  limitProcesses(1000);
  const long user = static_cast<long>(::getuid());
  process(10, user, 7);
  process(11, user + 1, 500);
  process(12, user, 3);

  write("proc/loadavg", "0.50 0.40 0.30 2/100 12345\n");
  EXPECT_EQ(room().userLimit.most, 1000);
  EXPECT_EQ(room().userLimit.current, 100);

  write("proc/loadavg", "0.50 0.40 0.30 2/990 12345\n");
  EXPECT_EQ(room().userLimit.current, 10);

  // CAP_SYS_RESOURCE or CAP_SYS_ADMIN: the kernel lets the process past
  // the limit; other capabilities do not.
  for (const char* capabilities : {"0000000001000000", "0000000000200000", "ffffffffffffffff"}) {
    write("proc/self/status", std::string("Name:\tquadrel\nCapEff:\t") + capabilities + "\n");
    EXPECT_EQ(room().userLimit.most, std::nullopt) << capabilities;
  }
  write("proc/self/status", "Name:\tquadrel\nCapEff:\t0000000000003000\n");
  EXPECT_EQ(room().userLimit.most, 1000);
}

// Every cgroup from the process's own up to the root binds; the one that
// leaves the least room is the one to go by, in v2 and in v1's pids
// hierarchy alike.
TEST_F(RendererThreadRoom, TheCgroupThatLeavesTheLeastRoomIsTaken) {
  write("proc/self/cgroup", "8:pids:/box\n0::/user.slice/user-1000.slice/session-1.scope\n");
  write("cgroup/cgroup.controllers", "pids\n");
  write("cgroup/user.slice/pids.max", "10000\n");
  write("cgroup/user.slice/pids.current", "95\n");
  write("cgroup/user.slice/user-1000.slice/pids.max", "100\n");
  write("cgroup/user.slice/user-1000.slice/pids.current", "90\n");
  write("cgroup/user.slice/user-1000.slice/session-1.scope/pids.max", "max\n");
  write("cgroup/user.slice/user-1000.slice/session-1.scope/pids.current", "12\n");
  EXPECT_EQ(room().cgroupLimit.most, 100);
  EXPECT_EQ(room().cgroupLimit.current, 90);

  write("cgroup/pids/box/pids.max", "50\n");
  write("cgroup/pids/box/pids.current", "45\n");
  EXPECT_EQ(room().cgroupLimit.most, 50);
  EXPECT_EQ(room().cgroupLimit.current, 45);

  write("cgroup/pids/box/pids.max", "max\n");
  write("cgroup/user.slice/user-1000.slice/pids.max", "max\n");
  EXPECT_EQ(room().cgroupLimit.most, 10000);
  EXPECT_EQ(room().cgroupLimit.current, 95);
}

// systemd's hybrid set-up: v1's hierarchies at the root, v2's in "unified".
TEST_F(RendererThreadRoom, CgroupTwoIsFoundBesideTheHierarchiesOfOne) {
  write("proc/self/cgroup", "1:cpu:/\n0::/app.slice\n");
  write("cgroup/unified/cgroup.controllers", "");
  write("cgroup/unified/app.slice/pids.max", "20\n");
  write("cgroup/unified/app.slice/pids.current", "3\n");
  EXPECT_EQ(room().cgroupLimit.most, 20);
  EXPECT_EQ(room().cgroupLimit.current, 3);
}

TEST_F(RendererThreadRoom, NoCgroupLimitWhereNoneIsSet) {
  write("proc/self/cgroup", "0::/user.slice\n");
  write("cgroup/cgroup.controllers", "pids\n");
  write("cgroup/user.slice/pids.max", "max\n");
  write("cgroup/user.slice/pids.current", "300\n");
  EXPECT_EQ(room().cgroupLimit.most, std::nullopt);
}

}  // namespace
}  // namespace quadrel::bridge
