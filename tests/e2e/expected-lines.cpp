// ExpectedLines: the expected output as one text, and where the real output first differs.
#include "tests/e2e/expected-lines.hpp"

#include <algorithm>

namespace quadrel::harness {
namespace {

// Line `index` (from 0) of `text`, or "(none)" past its end.
std::string lineAt(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = text.find('\n', start);
    if (start == std::string::npos) return "(none)";
    ++start;
  }
  // A line feed at the very end starts no further line: in "a\n", index 1 gives (none), while in
  // "a\n\nb\n" it gives an empty quoted line.
  if (start >= text.size()) return "(none)";
  const std::size_t end = text.find('\n', start);
  return "\"" + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\"";
}

}  // namespace

ExpectedLines::ExpectedLines(std::initializer_list<std::string> lines) {
  for (const std::string& line : lines) add(line);
}

ExpectedLines::ExpectedLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) add(line);
}

// Each line must hold no line feed of its own, or count_ would no longer match the lines in text_.
void ExpectedLines::add(const std::string& line, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i) text_.append(line).push_back('\n');
  count_ += times;
}

std::size_t countLines(const std::string& text) {
  const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // An unfinished last line counts too: "a\nb" has 2 lines, "a\n" has 1 and empty text 0.
  return breaks + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::string differenceFrom(const std::string& output, const ExpectedLines& expected) {
  const std::string& want = expected.text();
  if (output == want) return "";
  // With both ends given, the comparison stops at the end of the shorter text, so either may be a
  // prefix of the other.
  const auto differs = std::mismatch(output.begin(), output.end(), want.begin(), want.end()).first;
  const auto line = static_cast<std::size_t>(std::count(output.begin(), differs, '\n'));
  return std::to_string(countLines(output)) + " lines instead of " + std::to_string(expected.count()) + "; line " +
         std::to_string(line + 1) + " is " + lineAt(output, line) + " instead of " + lineAt(want, line);
}

}  // namespace quadrel::harness
