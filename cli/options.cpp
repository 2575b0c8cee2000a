/*
 * Decides from the command line whether the process answers and ends or goes on to run.
 * handleCommandLine drops the program name, answerArguments turns the rest into an optional Answer
 * without writing anything, and deliver writes that Answer and gives the exit status. The first
 * argument other than a leading "--" settles the result, and later ones are not looked at.
 */
#include "cli/options.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace quadrel::cli {

namespace {

constexpr std::string_view programName = "quadrel";

constexpr std::string_view usage =
    "Usage: quadrel [OPTION]\n"
    "Open a white window with a fine black grid and a marker square that\n"
    "follows the mouse, snapped to the nearest grid intersection.\n"
    "Every pointer event writes one line on standard output: \"mouse moved\",\n"
    "\"mouse clicked\" or \"mouse released\". Closing the window ends the program.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  the window was closed, or --help or --version answered\n"
    " 1  a failure, reported on standard error as \"unhandled exception: ...\"\n"
    " 2  a wrong argument\n"
    "\n"
    "It needs an X display (DISPLAY; under Wayland, through XWayland).\n"
    "Full documentation: man quadrel\n";

// A long option given in full or abbreviated to an unambiguous prefix (at
// least one letter after the dashes), as getopt_long accepts them.
bool names(std::string_view argument, std::string_view option) {
  // "--" alone is a prefix of both options, so the length test keeps it out. "--ver" matches
  // "--version", but "--versions" does not, being longer than the option.
  return argument.size() > 2 && argument.starts_with("--") && option.starts_with(argument);
}

Answer wrongArgument(std::string_view argument) {
  std::string line(programName);
  line += ": unrecognized argument '";
  line += argument;
  line += "'; try '";
  line += programName;
  line += " --help'\n";
  return Answer{wrongArgumentStatus, {}, line};
}

}  // namespace

const char* version() { return QUADREL_VERSION; }

std::optional<Answer> answerArguments(std::span<const char* const> arguments) {
  bool optionsEnded = false;
  for (const char* raw : arguments) {
    const std::string_view argument(raw);
    // Only the first "--" is accepted. After it even "--help" or a second "--" falls through to
    // the wrong-argument answer, as the program takes no operands.
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && names(argument, "--help")) {
      return Answer{0, std::string(usage), {}};
    } else if (!optionsEnded && names(argument, "--version")) {
      return Answer{0, std::string(programName) + " " + version() + "\n", {}};
    } else {
      return wrongArgument(argument);
    }
  }
  return std::nullopt;
}

int deliver(const Answer& answer, std::FILE* out, std::FILE* err) {
  if (!answer.err.empty()) {
    std::fwrite(answer.err.data(), 1, answer.err.size(), err);
    std::fflush(err);
  }
  if (answer.out.empty()) return answer.status;
  // Cleared so that a failure which sets no errno is not reported with a cause left over from an
  // earlier call.
  errno = 0;
  // fwrite may only fill the stream's buffer, so an error such as a full disk can first show at
  // the flush. The text counts as written only when both succeed.
  const bool written = std::fwrite(answer.out.data(), 1, answer.out.size(), out) == answer.out.size() &&
                       std::fflush(out) == 0 && !std::ferror(out);
  if (written) return answer.status;
  const int cause = errno;
  std::string line(programName);
  line += ": write error";
  if (cause != 0) {
    line += ": ";
    line += std::strerror(cause);
  }
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
  return 1;
}

std::optional<int> handleCommandLine(int argc, const char* const* argv) {
  // argc can be 0, and then the span is empty and argv is not stepped past. With argc 3 it covers
  // the two arguments after the name.
  const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
  const auto answer = answerArguments(arguments);
  if (!answer) return std::nullopt;
  return deliver(*answer, stdout, stderr);
}

}  // namespace quadrel::cli
