#pragma once
// systemError: a failed system call as a std::runtime_error carrying errno's text.

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quadrel::harness {

// "what: <strerror(errno)>"; read errno before anything else can change it.
inline std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace quadrel::harness
