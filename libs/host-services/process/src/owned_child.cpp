/*
 * Follows one started child and, where it leads one, its process group, until both have ended.
 * try_wait reaps the child and stores its status, but hands that status out only once the group
 * has no living member; wait_for_change passes the time between two tries, and terminate sends
 * SIGKILL. The stored status and group steer all three: they tell whether there is still a child
 * to wait for, a group to scan, or nothing left to signal.
 */
#include "owned_child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <thread>

#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"

namespace orvane::host_services {
namespace {

struct ProcStat {
  char state = '?';
  pid_t group = -1;
};

// Reads the state and process group of /proc/<pid>/stat: "pid (comm) S ppid pgrp ...".
std::optional<ProcStat> read_proc_stat(std::string_view pid) {
  std::string path = "/proc/";
  path.append(pid).append("/stat");
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[512];
  ssize_t length = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (length <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(length));
  // The command name may itself hold spaces and parentheses, so the last ')' marks its end: "7 (a)
  // b) S 1 7" leaves "S 1 7".
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(close + 2);  // "S ppid pgrp ..."
  ProcStat stat;
  stat.state = rest[0];
  std::size_t first = rest.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = rest.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // Later fields need no cutting, since from_chars stops at the first non-digit: "S 1 42 42" has
  // its spaces at 1 and 3, and yields group 42.
  std::string_view group = rest.substr(second + 1);
  auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), stat.group);
  if (error != std::errc()) return std::nullopt;
  return stat;
}

bool group_has_living_member(pid_t group) {
  DIR* directory = ::opendir("/proc");
  if (directory == nullptr) return true;  // cannot tell: assume it lives
  bool alive = false;
  while (dirent* entry = ::readdir(directory)) {
    std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::optional<ProcStat> stat = read_proc_stat(name);
    // A process that vanished since readdir gives no stat and is passed over.
    if (stat && stat->group == group && stat->state != 'Z' && stat->state != 'X') {
      alive = true;
      break;
    }
  }
  ::closedir(directory);
  return alive;
}

}  // namespace

std::expected<bool, int> process_group_alive(pid_t group) {
  // Signal 0 delivers nothing and only tests for existence. Success can also come from zombies
  // alone, hence the scan of /proc.
  if (::killpg(group, 0) == 0) return group_has_living_member(group);
  if (errno == ESRCH) return false;
  return std::unexpected(errno);
}

void OwnedChild::wait_for_change(std::chrono::milliseconds longest) { std::this_thread::sleep_for(longest); }

UnixChild::UnixChild(pid_t child, std::optional<pid_t> group)
    : child_(child), group_(group), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, child, 0))) {}

UnixChild::~UnixChild() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

void UnixChild::wait_for_change(std::chrono::milliseconds longest) {
  if (longest <= std::chrono::milliseconds::zero()) return;
  if (status_ || pidfd_ < 0) {
    // Doubling from 1 ms finds a group that ends soon after its leader quickly, and costs few wake-ups
    // for one that lives on.
    std::chrono::milliseconds step = status_ ? std::min(group_wait_, longest) : longest;
    // With `longest` at 25 ms the sleeps are 1, 2, 4, 8, 16 and then 25 ms.
    if (status_) group_wait_ = std::min(group_wait_ * 2, longest);
    std::this_thread::sleep_for(step);
    return;
  }
  // The pidfd turns readable when the child ends. Polling does not reap it, so its status stays
  // available to try_wait.
  pollfd ready{pidfd_, POLLIN, 0};
  while (::poll(&ready, 1, static_cast<int>(longest.count())) < 0 && errno == EINTR) {
  }
}

std::string UnixChild::debug_string() const {
  std::string text = "UnixChild { child: " + std::to_string(child_) + ", group: ";
  text += group_ ? std::to_string(*group_) : std::string("None");
  text += ", status: ";
  text += status_ ? std::to_string(*status_) : std::string("None");
  return text + " }";
}

std::expected<std::optional<int>, int> UnixChild::try_wait() {
  // waitpid can reap a child only once, so later calls go by the stored status.
  if (!status_) {
    int status = 0;
    pid_t result = ::waitpid(child_, &status, WNOHANG);
    if (result < 0) return std::unexpected(errno);
    if (result == 0) return std::optional<int>();
    status_ = status;
  }
  if (group_) {
    ORVANE_TRY(alive, process_group_alive(*group_));
    if (*alive) return std::optional<int>();
    // Forgetting the emptied group keeps a later terminate from signalling a group id that the
    // system may have reused.
    group_.reset();
  }
  return status_;
}

std::expected<void, int> UnixChild::terminate() {
  if (group_) {
    if (::killpg(*group_, SIGKILL) == 0 || errno == ESRCH) return {};
    return std::unexpected(errno);
  }
  if (status_) return {};  // already reaped: the pid may belong to someone else now
  if (::kill(child_, SIGKILL) == 0 || errno == ESRCH) return {};
  return std::unexpected(errno);
}

}  // namespace orvane::host_services
