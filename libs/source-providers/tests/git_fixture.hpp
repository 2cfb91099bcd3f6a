#pragma once
// Generated git remotes for the git cache tests: bare repositories written with fast-import (so
// links, submodules and executable files need no work tree), a `git daemon` on 127.0.0.1, a
// server that accepts and then stays silent, and wrapper "git" programs that record or hold runs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"

extern char** environ;

namespace orvane::source_providers::testing {

inline const std::filesystem::path system_git = "/usr/bin/git";

struct TreeEntry {
  std::string path;
  std::string content;         // for a submodule: the commit id it points at
  std::string mode = "100644";  // "100755", "120000" (content = link target), "160000"
};
using Tree = std::vector<TreeEntry>;

inline std::string run_git(const std::filesystem::path& directory, std::vector<std::string> args,
                           std::string_view input = {}) {
  auto command = host_services::git_command(system_git).current_dir(directory).args(args);
  command.env("GIT_AUTHOR_NAME", "Test").env("GIT_AUTHOR_EMAIL", "test@example.com");
  command.env("GIT_COMMITTER_NAME", "Test").env("GIT_COMMITTER_EMAIL", "test@example.com");
  if (!input.empty()) command.stdin_bytes(input);
  // fast-import grows its heap in many small steps, which some virtual machines make very slow.
  command.env("MALLOC_TOP_PAD_", "67108864");
  auto output = host_services::HostProcess().run(command);
  EXPECT_TRUE(output.has_value() && output->success())
      << "git " << args.front() << ": "
      << (output ? std::string(output->stderr.begin(), output->stderr.end()) : std::string(output.error().code()));
  if (!output) return {};
  std::string text(output->stdout.begin(), output->stdout.end());
  while (text.ends_with('\n')) text.pop_back();
  return text;
}

// A bare repository whose "main" gains one commit per `commit` call; each commit holds exactly
// the given tree.
class BareRemote {
public:
  explicit BareRemote(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    run_git(path_, {"init", "--quiet", "--bare", "--initial-branch=main", "."});
  }

  std::string commit(const Tree& tree, std::string_view branch = "main") {
    std::string stream = "commit refs/heads/" + std::string(branch) + "\ncommitter Test <test@example.com> " +
                         std::to_string(1700000000 + ++commits_) + " +0000\ndata 7\ncommit\n";
    std::string& head = heads_[std::string(branch)];
    if (!head.empty()) stream += "from " + head + "\n";
    stream += "deleteall\n";
    for (const auto& entry : tree) {
      if (entry.mode == "160000") {
        stream += "M 160000 " + entry.content + " " + entry.path + "\n";
        continue;
      }
      stream += "M " + entry.mode + " inline " + entry.path + "\ndata " + std::to_string(entry.content.size()) + "\n" +
                entry.content + "\n";
    }
    run_git(path_, {"fast-import", "--quiet"}, stream);
    head = run_git(path_, {"rev-parse", "refs/heads/" + std::string(branch)});
    return head;
  }

  void tag(std::string_view name) { run_git(path_, {"tag", std::string(name), "main"}); }
  std::string url() const { return "file://" + path_.string(); }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
  std::map<std::string, std::string> heads_;
  int commits_ = 0;
};

inline std::string manifest(std::string_view name, std::string_view description = "a skill") {
  return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n---\n# Skill\n";
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void write_script(const std::filesystem::path& path, std::string_view body) {
  write_text(path, "#!/bin/sh\n" + std::string(body));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A "git" that appends each argument list to `log` and then runs the real git.
inline void write_recording_git(const std::filesystem::path& path, const std::filesystem::path& log) {
  write_script(path, "echo \"$*\" >> '" + log.string() + "'\nexec " + system_git.string() + " \"$@\"\n");
}

// Waits (bounded) until the path exists; false when it never appeared.
inline bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

inline bool connectable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A listening socket on 127.0.0.1 at an ephemeral port.
inline int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 8);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// `git daemon` exporting every repository under `base` as git://127.0.0.1:<port>/<name>.
class GitDaemon {
public:
  // The free port may be taken again before the daemon binds it: a daemon that exits is retried.
  explicit GitDaemon(const std::filesystem::path& base) {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start(base);
  }
  ~GitDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url(std::string_view name) const {
    return "git://127.0.0.1:" + std::to_string(port_) + "/" + std::string(name);
  }

private:
  void start(const std::filesystem::path& base) {
    const int probe = listen_loopback(port_);  // take a free port, then hand it to the daemon
    ::close(probe);
    std::vector<std::string> args = {system_git.string(), "daemon", "--reuseaddr", "--export-all",
                                     "--listen=127.0.0.1", "--port=" + std::to_string(port_),
                                     "--base-path=" + base.string(), base.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // probes make it complain
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 1000 && pid_ > 0 && !connectable(port_); ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

// Accepts one connection, calls `on_accept`, and then never answers until it is destroyed.
class SilentServer {
public:
  explicit SilentServer(std::function<void()> on_accept = {}) : listener_(listen_loopback(port_)) {
    thread_ = std::thread([this, on_accept = std::move(on_accept)] {
      pollfd waiting{listener_, POLLIN, 0};
      while (!stop_ && ::poll(&waiting, 1, 20) <= 0) {
      }
      if (stop_) return;
      client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (on_accept) on_accept();
    });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
  }
  std::string url() const { return "git://127.0.0.1:" + std::to_string(port_) + "/silent.git"; }

private:
  int port_ = 0;
  int listener_ = -1;
  int client_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnvironment {
public:
  ScopedEnvironment(std::string key, const std::string& value) : key_(std::move(key)) {
    if (const char* old = std::getenv(key_.c_str())) old_ = old;
    ::setenv(key_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(key_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(key_.c_str());
    }
  }

private:
  std::string key_;
  std::optional<std::string> old_;
};

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

}  // namespace orvane::source_providers::testing
