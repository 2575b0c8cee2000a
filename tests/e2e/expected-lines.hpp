#pragma once
// The lines a run should print, kept as one text so that runs of hundreds
// of thousands of events compare cheaply, and the first place where the
// real output differs, for the failure message.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace quadrel::harness {

class ExpectedLines {
 public:
  ExpectedLines() = default;
  // These lines, in order, each without its line feed. Not explicit: a
  // list of lines, as QuadrelSession::lines() gives them, is what a test
  // expects.
  ExpectedLines(std::initializer_list<std::string> lines);
  ExpectedLines(const std::vector<std::string>& lines);

  void add(const std::string& line, std::size_t times = 1);
  const std::string& text() const { return text_; }
  std::size_t count() const { return count_; }

 private:
  std::string text_;
  std::size_t count_ = 0;
};

// Lines of `text` (counting a last unterminated one).
std::size_t countLines(const std::string& text);

// Empty when `output` is exactly the expected text; otherwise the line
// counts and the first line that differs.
std::string differenceFrom(const std::string& output, const ExpectedLines& expected);

}  // namespace quadrel::harness
