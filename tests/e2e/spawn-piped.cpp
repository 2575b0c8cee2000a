/*
 * Builds two close-on-exec pipes, describes the child's descriptors and signals in spawn
 * attributes, and starts it through posix_spawn or posix_spawnp. On success the caller receives
 * the reading ends, while the writing ends are closed here in either case, because a copy left
 * open would keep the reader from ever seeing end of file. Failures are turned into exceptions
 * through errno, so it must hold the right code when the exception is built.
 */
#include "spawn-piped.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quadrel::e2e {
namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The result points into the strings themselves, so they must outlive it and stay unchanged; the
// final null ends the list as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

SpawnedProcess spawnPiped(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::vector<PassedFd>& passedFds) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw systemError("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // close may overwrite errno, which systemError reads.
    const int saved = errno;
    ::close(out[0]);
    ::close(out[1]);
    errno = saved;
    throw systemError("pipe");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicate made by dup2 lacks the close-on-exec flag, so it survives exec while the pipe's
  // original descriptors do not.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Actions run in order, so a parent number of 0 to 2 here already means the child's redirected
  // stream.
  for (const PassedFd& fd : passedFds) posix_spawn_file_actions_adddup2(&actions, fd.parent, fd.child);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = environment;
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);

  SpawnedProcess spawned;
  const bool searchPath = program.find('/') == std::string::npos;
  spawned.startedAt = std::chrono::steady_clock::now();
  const int rc = searchPath ? ::posix_spawnp(&spawned.pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                                             envpPointers.data())
                            : ::posix_spawn(&spawned.pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                                            envpPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    // The spawn functions return their error code instead of setting errno.
    errno = rc;
    throw systemError("cannot start " + program);
  }
  spawned.stdoutFd = out[0];
  spawned.stderrFd = err[0];
  return spawned;
}

}  // namespace quadrel::e2e
