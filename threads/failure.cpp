#include "threads/failure.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quadrel::threads {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Set by failAtExit; read by the exit sequence.
constinit bool failedAtExit = false;

// The one form of every failure line: "unhandled exception: " and the
// failure's description, written in one piece. Where no memory is left to
// put the line together (the failure may be that), it goes out in its
// three parts.
void writeFailureLine(std::string_view description) noexcept {
  constexpr std::string_view prefix = "unhandled exception: ";
  try {
    std::string line(prefix);
    line.append(description);
    line.push_back('\n');
    writeToStandardError(line);
  } catch (...) {
    writeToStandardError(prefix);
    writeToStandardError(description);
    writeToStandardError("\n");
  }
}

std::string withMessage(std::string kind, const char* message) {
  if (message == nullptr || *message == '\0') return kind;
  return kind + ": " + oneLine(message);
}

}  // namespace

std::string describeFailure(std::exception_ptr failure) {
  if (!failure) return "Fail: no failure";
  try {
    std::rethrow_exception(failure);
  } catch (const Fail& f) {
    return withMessage("Fail", f.what());
  } catch (const std::exception& e) {
    return withMessage(demangle(typeid(e).name()), e.what());
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? demangle(type->name()) : std::string("unknown failure");
  }
}

void writeToStandardError(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void exitNormally() { std::exit(failedAtExit ? 1 : 0); }

void failAtExit(std::string_view description) noexcept {
  failedAtExit = true;
  writeFailureLine(description);
}

void failAtTopLevel(std::string_view description) {
  writeFailureLine(description);
  std::exit(1);
}

void threadDidNotExitProperly() {
  writeToStandardError("Thread didn't exit properly.\n");
  ::_exit(1);
}

}  // namespace quadrel::threads
