#include "threads/failure.hpp"

#include "threads/descriptor-wait.hpp"
#include "threads/internal/switch-steps.hpp"
#include "threads/internal/thread-core.hpp"
#include "threads/scheduler.hpp"

#include <cxxabi.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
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

// Each character of `text` as it goes into a failure line, handed to `put`
// one piece at a time: line breaks and tabs (a driver's log, an X server's
// message) become spaces, every other control character its escape
// (\x1b for ESC), so that nothing in the message can end the line early,
// return to its start and overwrite it, or steer the terminal.
template <class Put>
void forEachCleanPiece(std::string_view text, Put put) {
  constexpr char hex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r' || c == '\t') {
      put(std::string_view(" "));
    } else if (byte < 0x20 || byte == 0x7f) {
      const char escape[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
      put(std::string_view(escape, sizeof escape));
    } else {
      put(std::string_view(&c, 1));
    }
  }
}

std::string clean(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  forEachCleanPiece(text, [&result](std::string_view piece) { result.append(piece); });
  return result;
}

using detail::Scheduler;
using detail::WaitingLines;

enum class Taken { all, notNow, never };

// Writes to standard error as much of `text` as it takes without blocking
// (in pieces of PIPE_BUF at most, which a writable pipe takes whole), and
// removes that from `text`. never: standard error fails (EBADF, EIO, ...),
// and there is no other place to report to.
Taken writeWhatIsTaken(std::string_view& text) {
  while (!text.empty()) {
    if (!takesDataNow(STDERR_FILENO)) return Taken::notNow;
    const ssize_t n = ::write(STDERR_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Taken::notNow;
    } else {
      return Taken::never;
    }
  }
  return Taken::all;
}

// All of `text`, waiting as long as standard error takes nothing, as the
// only thing left to do (the process ends next). A descriptor that another
// process made non-blocking is waited for in poll.
void writeWaiting(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd watched{STDERR_FILENO, POLLOUT, 0};
      ::poll(&watched, 1, -1);
    } else {
      return;
    }
  }
}

// The body of the thread that writes out the waiting lines: it gives the
// processor to the others while standard error takes nothing, and ends
// when nothing waits any more.
void writeOutWaitingLines() {
  WaitingLines& waiting = Scheduler::waitingLines();
  for (;;) {
    std::string_view rest = waiting.rest();
    const std::size_t before = rest.size();
    const Taken taken = writeWhatIsTaken(rest);
    waiting.taken(before - rest.size());
    if (taken != Taken::notNow) break;
    waitUntilTakesData(STDERR_FILENO);  // more lines may be added meanwhile
  }
  waiting.forget();
  Scheduler::setLineWriterExists(false);
}

// Writes `line` to standard error without holding up the lightweight
// threads: what standard error takes now is written at once, the rest
// waits, in order, for a thread of its own, and the caller goes on.
// Outside a run, where nothing else can run, it writes and waits. Where no
// memory is left for the waiting text or its thread, the caller itself
// writes, giving the processor to the others while standard error takes
// nothing.
void writeWithoutHoldingUp(std::string_view line) noexcept {
  WaitingLines& waiting = Scheduler::waitingLines();
  if (!Scheduler::lineWriterExists()) {
    waiting.forget();
    if (writeWhatIsTaken(line) != Taken::notNow) return;
  }
  if (Scheduler::currentThread() == nullptr) {
    writeWaiting(line);
    return;
  }
  try {
    waiting.add(line);
    line = {};
    if (!Scheduler::lineWriterExists()) {
      spawn(writeOutWaitingLines);
      Scheduler::setLineWriterExists(true);
    }
    return;
  } catch (...) {
  }
  // No memory: the lines ahead of this one (this one among them when it
  // could wait but got no thread), then the rest of it, from here. The
  // writer thread, while it exists, is always ready: it never waits on a
  // mailbox.
  if (!Scheduler::lineWriterExists()) {
    Scheduler::setLineWriterExists(true);
    writeOutWaitingLines();
  }
  while (Scheduler::lineWriterExists()) yieldToOthers();
  while (writeWhatIsTaken(line) == Taken::notNow) waitUntilTakesData(STDERR_FILENO);
}

using LineWriter = void (*)(std::string_view) noexcept;

// The one form of every failure line: "unhandled exception: " and the
// failure's description, cleaned, written in one piece with `write`. Where
// no memory is left to put the line together (the failure may be that), it
// is put together in a buffer on the stack and goes out in pieces of that
// size, the same line.
void writeFailureLine(std::string_view description, LineWriter write) noexcept {
  constexpr std::string_view prefix = "unhandled exception: ";
  bool built = false;
  std::string line;
  try {
    line.reserve(prefix.size() + description.size() + 1);
    line.append(prefix);
    forEachCleanPiece(description, [&line](std::string_view piece) { line.append(piece); });
    line.push_back('\n');
    built = true;
  } catch (...) {
  }
  if (built) {
    write(line);
    return;
  }
  char buffer[256];
  std::size_t used = 0;
  const auto put = [&](std::string_view piece) {
    if (used + piece.size() > sizeof buffer) {
      write(std::string_view(buffer, used));
      used = 0;
    }
    std::copy(piece.begin(), piece.end(), buffer + used);
    used += piece.size();
  };
  put(prefix);
  forEachCleanPiece(description, put);
  put("\n");
  write(std::string_view(buffer, used));
}

std::string withMessage(std::string kind, const char* message) {
  if (message == nullptr || *message == '\0') return kind;
  return kind + ": " + clean(message);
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
  WaitingLines& waiting = Scheduler::waitingLines();
  if (!waiting.rest().empty()) writeWaiting(waiting.rest());
  waiting.forget();
  writeWaiting(text);
}

void exitNormally() { std::exit(Scheduler::failsAtExit() ? 1 : 0); }

void reportAndFailAtExit(std::string_view description) noexcept {
  Scheduler::failAtExit();
  writeFailureLine(description, writeWithoutHoldingUp);
}

void failAtTopLevel(std::string_view description) {
  writeFailureLine(description, writeToStandardError);
  std::exit(1);
}

void threadDidNotExitProperly() {
  writeToStandardError("Thread didn't exit properly.\n");
  ::_exit(1);
}

}  // namespace quadrel::threads
