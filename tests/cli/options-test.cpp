/*
 * Checks how command-line arguments become an answer, made of a status, a text for standard output
 * and one for standard error, and how an answer reaches its streams. The first tests feed argument
 * lists to answerArguments and mostly compare whole answers, so a stray text on the wrong stream
 * fails them too; no answer at all means the program should simply run. The delivery tests hand
 * ready-made answers to deliver, with temporary files as streams or /dev/full to force a write
 * error.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using quadrel::cli::Answer;
using quadrel::cli::answerArguments;
using quadrel::cli::deliver;

std::optional<Answer> answer(std::vector<const char*> arguments) { return answerArguments(arguments); }

std::string versionLine() { return std::string("quadrel ") + quadrel::cli::version() + "\n"; }

std::string refusal(const std::string& argument) {
  return "quadrel: unrecognized argument '" + argument + "'; try 'quadrel --help'\n";
}

TEST(CommandLine, NoArgumentsRunsTheProgram) {
  EXPECT_FALSE(answer({}));
  EXPECT_FALSE(answer({"--"}));
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputWithStatusZero) {
  // A shortened option must work as long as it still begins the full name, down to one letter
  // after the two dashes.
  for (const char* help : {"--help", "--hel", "--h"}) {
    const auto a = answer({help});
    ASSERT_TRUE(a) << help;
    EXPECT_EQ(a->status, 0) << help;
    EXPECT_TRUE(a->out.starts_with("Usage: quadrel [OPTION]\n")) << help;
    EXPECT_NE(a->out.find("--version"), std::string::npos) << help;
    EXPECT_EQ(a->err, "") << help;
  }
  for (const char* version : {"--version", "--vers", "--v"}) {
    EXPECT_EQ(answer({version}), (Answer{0, versionLine(), {}})) << version;
  }
}

TEST(CommandLine, AnythingElseIsRefusedInOneLineWithStatusTwo) {
  // Abbreviation works in one direction only: "--helpx" and "--versions" run past a full name and
  // are refused. The empty string is refused as well and shows up as '' in the message.
  for (const char* wrong : {"--foo", "-h", "-v", "foo", "-", "", "---help", "--helpx", "--help=yes", "--versions"}) {
    EXPECT_EQ(answer({wrong}), (Answer{2, {}, refusal(wrong)})) << "'" << wrong << "'";
  }
  // After "--" nothing is an option any more.
  EXPECT_EQ(answer({"--", "--help"}), (Answer{2, {}, refusal("--help")}));
}

TEST(CommandLine, ArgumentsAreReadInOrderAndTheFirstDecisiveOneAnswers) {
  EXPECT_EQ(answer({"--version", "--help"}), (Answer{0, versionLine(), {}}));
  EXPECT_EQ(answer({"--version", "--foo"}), (Answer{0, versionLine(), {}}));
  EXPECT_EQ(answer({"--foo", "--version"}), (Answer{2, {}, refusal("--foo")}));
  EXPECT_EQ(answer({"--", "x", "--version"}), (Answer{2, {}, refusal("x")}));
}

std::string contents(std::FILE* file) {
  // The stream has just been written, so its position is at the end; rewinding also permits the
  // switch from writing to reading.
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

struct Streams {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ~Streams() {
    std::fclose(out);
    std::fclose(err);
  }
};

TEST(Delivery, WritesEachTextToItsStreamAndReturnsTheStatus) {
  Streams s;
  EXPECT_EQ(deliver(Answer{0, "quadrel 1\n", {}}, s.out, s.err), 0);
  EXPECT_EQ(deliver(Answer{2, {}, "refused\n"}, s.out, s.err), 2);
  EXPECT_EQ(contents(s.out), "quadrel 1\n");
  EXPECT_EQ(contents(s.err), "refused\n");
}

TEST(Delivery, AnAnswerThatCannotBeWrittenFailsWithStatusOneAndSaysWhy) {
  // Opening /dev/full succeeds and writing to it fails with ENOSPC. So short a text normally stays
  // in the stdio buffer, so the error shows only once the stream is flushed.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(deliver(Answer{0, "quadrel 1\n", {}}, full, err), 1);
  EXPECT_EQ(contents(err), "quadrel: write error: No space left on device\n");
  std::fclose(full);
  std::fclose(err);
}

}  // namespace
