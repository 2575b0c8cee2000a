#pragma once
// The command line: GNU-style --help and --version, answered before the
// program opens anything; every other argument is refused.

#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace quadrel::cli {

// What the command line asks the process to do instead of running: the
// text for standard output and standard error, and the exit status.
struct Answer {
  int status = 0;
  std::string out;
  std::string err;

  friend bool operator==(const Answer&, const Answer&) = default;
};

constexpr int wrongArgumentStatus = 2;

// The version the program reports, from the project's version.
const char* version();

// Reads the arguments after the program name, in order. No answer: run the
// program. --help and --version (or an unambiguous abbreviation of either)
// answer at once; "--" ends the options; anything else is a wrong argument.
std::optional<Answer> answerArguments(std::span<const char* const> arguments);

// Writes the answer's texts to `out` and `err` and returns its status, or 1
// after a line on `err` if the text for `out` could not be written.
int deliver(const Answer& answer, std::FILE* out, std::FILE* err);

// For main(): the exit status if the command line ends the process before
// it starts, nothing if the program should run.
std::optional<int> handleCommandLine(int argc, const char* const* argv);

}  // namespace quadrel::cli
