#include "bridge/renderer-threads.hpp"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace quadrel::bridge {
namespace {

// The whole of a small file, or nothing where it cannot be read.
std::optional<std::string> fileText(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

// The number that `text` starts with, after blanks, in `base`.
template <class Integer = std::int64_t>
std::optional<Integer> number(std::string_view text, int base = 10) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  Integer value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The value after "name:" in a /proc status text.
std::optional<std::string_view> statusField(std::string_view status, std::string_view name) {
  for (std::size_t at = 0; at < status.size();) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    const std::string_view line = status.substr(at, end - at);
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
      return line.substr(name.size() + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// The process may start threads past RLIMIT_NPROC (the kernel lets
// CAP_SYS_RESOURCE and CAP_SYS_ADMIN through).
bool passesTheProcessLimit(std::string_view ownStatus) {
  const std::optional<std::string_view> field = statusField(ownStatus, "CapEff");
  if (!field) return false;
  const std::optional<std::uint64_t> capabilities = number<std::uint64_t>(*field, 16);
  if (!capabilities) return false;
  constexpr std::uint64_t sysAdmin = std::uint64_t{1} << 21;
  constexpr std::uint64_t sysResource = std::uint64_t{1} << 24;
  return (*capabilities & (sysAdmin | sysResource)) != 0;
}

// Every thread of the system: the fourth field of loadavg, "running/total".
std::optional<std::int64_t> threadsOfTheSystem(const std::string& procRoot) {
  const std::optional<std::string> loadavg = fileText(procRoot + "/loadavg");
  if (!loadavg) return std::nullopt;
  const std::size_t slash = loadavg->find('/');
  if (slash == std::string::npos) return std::nullopt;
  return number(std::string_view(*loadavg).substr(slash + 1));
}

// The threads of the processes whose real user is `user`, as RLIMIT_NPROC
// counts them.
std::optional<std::int64_t> threadsOfTheUser(const std::string& procRoot, std::int64_t user) {
  DIR* processes = ::opendir(procRoot.c_str());
  if (processes == nullptr) return std::nullopt;
  std::int64_t threads = 0;
  while (const dirent* entry = ::readdir(processes)) {
    const std::string_view name(entry->d_name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A process that ends meanwhile counts no more.
    const std::optional<std::string> status = fileText(procRoot + "/" + std::string(name) + "/status");
    if (!status) continue;
    const std::optional<std::string_view> uid = statusField(*status, "Uid");
    const std::optional<std::string_view> count = statusField(*status, "Threads");
    if (!uid || !count || number(*uid) != user) continue;
    threads += number(*count).value_or(1);
  }
  ::closedir(processes);
  return threads;
}

TaskLimit userLimit(std::int64_t wanted, const std::string& procRoot) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  const std::optional<std::string> ownStatus = fileText(procRoot + "/self/status");
  if (ownStatus && passesTheProcessLimit(*ownStatus)) return {};
  TaskLimit result{.most = static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, INT64_MAX)),
                   .current = std::nullopt};
  const std::optional<std::int64_t> everyThread = threadsOfTheSystem(procRoot);
  if (everyThread && *result.most - *everyThread >= wanted) result.current = everyThread;
  else result.current = threadsOfTheUser(procRoot, static_cast<std::int64_t>(::getuid()));
  return result;
}

// The pids.max and pids.current of one cgroup folder; no most for "max".
TaskLimit cgroupLevel(const std::string& folder) {
  const std::optional<std::string> most = fileText(folder + "/pids.max");
  if (!most || most->starts_with("max")) return {};
  const std::optional<std::string> current = fileText(folder + "/pids.current");
  return {.most = number(*most), .current = current ? number(*current) : std::nullopt};
}

std::optional<std::int64_t> roomLeft(const TaskLimit& limit) {
  if (!limit.most || !limit.current) return std::nullopt;
  return *limit.most - *limit.current;
}

// Of the two, the limit that leaves less room; a limit whose count is not
// known goes by its most alone.
TaskLimit tighter(const TaskLimit& a, const TaskLimit& b) {
  if (!a.most) return b;
  if (!b.most) return a;
  const std::int64_t roomA = roomLeft(a).value_or(*a.most);
  const std::int64_t roomB = roomLeft(b).value_or(*b.most);
  return roomB < roomA ? b : a;
}

// Where cgroup v2's hierarchy is: the root itself, or its "unified"
// folder where v1's hierarchies share the root (systemd's hybrid set-up).
std::string v2Root(const std::string& cgroupRoot) {
  if (::access((cgroupRoot + "/cgroup.controllers").c_str(), F_OK) != 0 &&
      ::access((cgroupRoot + "/unified/cgroup.controllers").c_str(), F_OK) == 0)
    return cgroupRoot + "/unified";
  return cgroupRoot;
}

TaskLimit cgroupLimit(const std::string& procRoot, const std::string& cgroupRoot) {
  const std::optional<std::string> membership = fileText(procRoot + "/self/cgroup");
  if (!membership) return {};
  TaskLimit tightest;
  std::istringstream lines(*membership);
  for (std::string line; std::getline(lines, line);) {
    // "0::/path" for v2; "N:pids:/path" (or with more controllers) for v1.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string folder;
    if (controllers.empty()) folder = v2Root(cgroupRoot);
    else if (("," + controllers + ",").find(",pids,") != std::string::npos) folder = cgroupRoot + "/pids";
    else continue;
    std::string path = line.substr(second + 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // The cgroup itself, then each ancestor: every one of their limits binds.
    for (;;) {
      tightest = tighter(tightest, cgroupLevel(folder + path));
      if (path.empty()) break;
      const std::size_t parent = path.rfind('/');
      path.erase(parent == std::string::npos ? 0 : parent);
    }
  }
  return tightest;
}

// Threads that wait until every one of them has been tried.
struct Probe {
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
};

void* waitForTheEnd(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  std::unique_lock lock(probe->mutex);
  probe->released.wait(lock, [probe] { return probe->done; });
  return nullptr;
}

// Starts up to `wanted` threads at once, with every signal blocked and a
// small stack; returns how many started, once they have all ended.
std::int64_t threadsThatStart(std::int64_t wanted) {
  Probe probe;
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 64 * 1024);
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::vector<pthread_t> started;
  started.reserve(static_cast<std::size_t>(wanted));
  for (std::int64_t i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, waitForTheEnd, &probe) != 0) break;
    started.push_back(thread);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::pthread_attr_destroy(&attributes);
  {
    const std::lock_guard lock(probe.mutex);
    probe.done = true;
  }
  probe.released.notify_all();
  for (const pthread_t thread : started) ::pthread_join(thread, nullptr);
  return static_cast<std::int64_t>(started.size());
}

}  // namespace

RendererChoice chooseRendererThreads(const char* lpNumThreads, const ThreadRoom& room, std::int64_t wanted) {
  if (lpNumThreads != nullptr && *lpNumThreads != '\0') return RendererChoice::AsTheDriverWants;
  bool countUnknown = false;
  for (const TaskLimit& limit : {room.userLimit, room.cgroupLimit}) {
    if (!limit.most) continue;
    if (const std::optional<std::int64_t> left = roomLeft(limit)) {
      if (*left < wanted) return RendererChoice::OnTheCallersThread;
    } else if (*limit.most - 1 < wanted) {
      return RendererChoice::OnTheCallersThread;  // this process's own thread counts too
    } else {
      countUnknown = true;
    }
  }
  return countUnknown ? RendererChoice::TryThem : RendererChoice::AsTheDriverWants;
}

ThreadRoom readThreadRoom(std::int64_t wanted, const std::string& procRoot, const std::string& cgroupRoot) {
  return {.userLimit = userLimit(wanted, procRoot), .cgroupLimit = cgroupLimit(procRoot, cgroupRoot)};
}

// Two per online processor (at most 32 of them, llvmpipe's own limit) and
// one for its shader cache.
std::int64_t renderersThreads() {
  constexpr long mostPerPool = 32;
  const long processors = std::clamp(::sysconf(_SC_NPROCESSORS_ONLN), 1L, mostPerPool);
  return 2 * processors + 1;
}

void leaveRoomForTheRenderersThreads() {
  const char* lpNumThreads = std::getenv("LP_NUM_THREADS");
  if (lpNumThreads != nullptr && *lpNumThreads != '\0') return;
  const std::int64_t wanted = renderersThreads();
  bool fits = true;
  switch (chooseRendererThreads(lpNumThreads, readThreadRoom(wanted), wanted)) {
    case RendererChoice::AsTheDriverWants:
      break;
    case RendererChoice::OnTheCallersThread:
      fits = false;
      break;
    case RendererChoice::TryThem:
      fits = threadsThatStart(wanted) == wanted;
      break;
  }
  if (!fits) ::setenv("LP_NUM_THREADS", "0", 1);
}

}  // namespace quadrel::bridge
