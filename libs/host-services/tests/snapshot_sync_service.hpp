#pragma once
// A local sync service for the transport's tests: the HTTPS test server on 127.0.0.1 serving
// git's smart HTTP over bare repositories in a temporary folder (the real `git http-backend`),
// checking the bearer header, and answering the JSON endpoints from scripted answers. Beside it,
// a recording git: a wrapper script that logs every argument vector and then runs the real git
// (or prints a scripted ls-remote answer).

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/testing/git_http_backend.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"

namespace orvane::host_services::testing {

// The clients must reach 127.0.0.1 directly, whatever the machine's proxy settings.
inline void clear_proxy_variables() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

class SyncTestService {
public:
  explicit SyncTestService(std::string token) : token_(std::move(token)) {
    clear_proxy_variables();
    server_.set_handler([this](const HttpRequest& request) { return answer(request); });
  }

  std::string origin() const { return server_.origin(); }
  std::uint16_t port() const { return server_.port(); }
  const std::string& ca_pem() const { return server_.ca_pem(); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

  // The bare repository that serves an account.
  std::filesystem::path repository(const std::string& account_id) const {
    return root_.path() / ("m-" + account_id.substr(0, 32)) / "center-library.git";
  }
  std::filesystem::path create_repository(const std::string& account_id) {
    const std::filesystem::path path = repository(account_id);
    std::filesystem::create_directories(path.parent_path());
    git({"init", "--quiet", "--bare", "--initial-branch=main", path.string()});
    git({"--git-dir=" + path.string(), "config", "http.receivepack", "true"});
    return path;
  }
  // Every later push of the account is refused by a pre-receive hook printing `lines`.
  void reject_pushes(const std::string& account_id, const std::string& lines) {
    const std::filesystem::path hook = repository(account_id) / "hooks" / "pre-receive";
    std::filesystem::create_directories(hook.parent_path());
    std::ofstream(hook) << "#!/bin/sh\ncat >/dev/null\nprintf '%s' '" << lines << "' >&2\nexit 1\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  }

  // The next answer to a POST of the JSON endpoint at `path` ("/sync/repository/status").
  void answer_json(const std::string& path, HttpResponse response) {
    std::lock_guard lock(mutex_);
    answers_[path].push_back(std::move(response));
  }
  // While on, git's requests are taken but never answered (the JSON endpoints still answer).
  void stall_git(bool on) {
    std::lock_guard lock(mutex_);
    stall_git_ = on;
  }
  // Every request is answered with a redirect to the same address.
  void redirect_everything() {
    std::lock_guard lock(mutex_);
    redirect_ = true;
  }

  // Plain git with the machine's configuration shut out.
  std::string git(std::vector<std::string> args) {
    HostProcessCommand command = git_command("/usr/bin/git");
    command.args(args).current_dir(root_.path());
    command.env("GIT_AUTHOR_NAME", "t").env("GIT_AUTHOR_EMAIL", "t@t.invalid");
    command.env("GIT_COMMITTER_NAME", "t").env("GIT_COMMITTER_EMAIL", "t@t.invalid");
    auto output = process_.run(command).value();
    EXPECT_TRUE(output.success()) << std::string(output.stderr.begin(), output.stderr.end());
    std::string text(output.stdout.begin(), output.stdout.end());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

private:
  HttpResponse answer(const HttpRequest& request) {
    {
      std::lock_guard lock(mutex_);
      if (redirect_) {
        HttpResponse moved = HttpResponse::text(302, "text/plain", "moved");
        moved.headers.emplace_back("Location", server_.url(request.target));
        return moved;
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (stall_git_ && !request.target.starts_with("/sync/")) return HttpResponse::stalled();
    }
    if (request.header("authorization") != "Bearer " + token_) {
      HttpResponse refused = HttpResponse::json(401, R"({"code":"device_session_rejected"})");
      refused.headers.emplace_back("WWW-Authenticate", "Bearer");
      return refused;
    }
    if (request.target.starts_with("/sync/")) {
      std::lock_guard lock(mutex_);
      auto& queue = answers_[request.target];
      if (queue.empty()) return HttpResponse::json(404, R"({"code":"not_scripted"})");
      HttpResponse response = std::move(queue.front());
      queue.pop_front();
      return response;
    }
    return git_http_backend(request, root_.path());
  }

  std::string token_;
  base::TemporaryDirectory root_ = base::testing::temporary_directory("orvane-sync-service-");
  HostProcess process_;
  std::mutex mutex_;
  std::map<std::string, std::deque<HttpResponse>> answers_;
  bool redirect_ = false;
  bool stall_git_ = false;
  HttpsTestServer server_;  // last: stops serving before the rest goes
};

// A git program that records each run's arguments (one per line, a run ended by a line of its own) and
// then runs /usr/bin/git, or prints the file "ls-remote.out" for ls-remote while it exists.
class RecordingGit {
public:
  RecordingGit() {
    std::ofstream(program()) << "#!/bin/sh\n"
                             << "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" << log().string()
                             << "'; done\n"
                             << "echo '" << end_of_run << "' >> '" << log().string() << "'\n"
                             << "case \" $* \" in *' ls-remote '*) if [ -f '" << scripted_ls_remote().string()
                             << "' ]; then cat '" << scripted_ls_remote().string() << "'; exit 0; fi;; esac\n"
                             << "exec /usr/bin/git \"$@\"\n";
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }

  std::filesystem::path program() const { return folder_.path() / "git"; }
  // ls-remote prints `text` from now on.
  void script_ls_remote(const std::string& text) { std::ofstream(scripted_ls_remote()) << text; }

  // Every argument vector so far, in order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> runs(1);
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) {
      if (line == end_of_run) {
        runs.emplace_back();
      } else {
        runs.back().push_back(line);
      }
    }
    runs.pop_back();
    return runs;
  }
  // The runs whose arguments include `subcommand`.
  std::size_t runs_of(std::string_view subcommand) const {
    std::size_t count = 0;
    for (const auto& run : runs())
      for (const auto& argument : run)
        if (argument == subcommand) {
          ++count;
          break;
        }
    return count;
  }
  void forget() { std::filesystem::remove(log()); }

private:
  // Not an argument git is given ("--" is one).
  static constexpr std::string_view end_of_run = "<end of run>";
  std::filesystem::path log() const { return folder_.path() / "runs.log"; }
  std::filesystem::path scripted_ls_remote() const { return folder_.path() / "ls-remote.out"; }
  base::TemporaryDirectory folder_ = base::testing::temporary_directory("orvane-recording-git-");
};

}  // namespace orvane::host_services::testing
