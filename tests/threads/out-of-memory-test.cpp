// Failure lines with no memory left: this program's operator new fails on
// demand (watched-new.cpp), so the line must be put together without it.
// Each line is still the one line of the usual form, its description whole
// and cleaned, its line feed at the end.

#include "harness/forked-call.hpp"
#include "tests/threads/watched-new.hpp"
#include "threads/failure.hpp"
#include "threads/scheduler.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quadrel::threads {
namespace {

using quadrel::harness::runInChild;

// Made before allocations are refused. Longer than the stack buffer that a
// line is put together in without memory, with a carriage return and an
// escape on the way.
const std::string longDescription = "Fail: " + std::string(300, 'a') + "\r" + std::string(300, 'b') + "\x1b" + "c";
const std::string longDescriptionCleaned = "Fail: " + std::string(300, 'a') + " " + std::string(300, 'b') + "\\x1bc";
const Fail failure("a description too long to be kept without memory");

struct NoMemoryCase {
  const char* name;
  void (*fail)();  // called in a run's thread with allocations refused
  std::string line;
};

void PrintTo(const NoMemoryCase& c, std::ostream* os) { *os << c.name; }

class FailureLineWithoutMemory : public testing::TestWithParam<NoMemoryCase> {};

TEST_P(FailureLineWithoutMemory, IsTheWholeLineWithItsLineFeed) {
  const NoMemoryCase& c = GetParam();
  auto child = runInChild([&c] {
    runScheduler([&c] {
      spawn([&c] {
        tests::refuseAllocations(true);
        c.fail();
      });
    });
    tests::refuseAllocations(false);
    exitNormally();
  });
  EXPECT_TRUE(child.ended.exited) << "killed by signal " << child.ended.signal;
  EXPECT_EQ(child.ended.code, 1);
  EXPECT_EQ(child.err, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessEnd, FailureLineWithoutMemory,
    testing::Values(
        NoMemoryCase{"ReportedForTheExit",
                     [] { reportAndFailAtExit("Fail: cannot write to standard output: No space left on device"); },
                     "unhandled exception: Fail: cannot write to standard output: No space left on device\n"},
        NoMemoryCase{"ReportedForTheExitLong", [] { reportAndFailAtExit(longDescription); },
                     "unhandled exception: " + longDescriptionCleaned + "\n"},
        NoMemoryCase{"AtTopLevel", [] { failAtTopLevel("Fail: the display connection was lost"); },
                     "unhandled exception: Fail: the display connection was lost\n"},
        NoMemoryCase{"AtTopLevelLong", [] { failAtTopLevel(longDescription); },
                     "unhandled exception: " + longDescriptionCleaned + "\n"},
        // No memory to describe the failure either: the line says what
        // is known.
        NoMemoryCase{"EndingAThread", [] { throw failure; }, "unhandled exception: std::bad_alloc\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadrel::threads
