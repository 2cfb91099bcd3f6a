#pragma once
// The cloud side of sync for tests, without a server of its own: one bare repository for the
// account under a temporary folder, git's smart HTTP over it (the real `git http-backend`) and
// the sync service's JSON endpoints (provision, status, history and one retained version) from
// its own state. A test service puts it behind the HTTPS test server after its own checks.
//
// Like the real service it retains, after every push, each commit reachable from the accepted
// head whose tree decodes as a snapshot (protection commits too) under
// "refs/tags/product-sync/<revision>", with an acceptance time that grows by one second per
// newly retained commit. Knobs a test turns: refuse the next push (deferred or over capacity),
// answer "busy" to status requests, re-provision a new generation, drop or alter a retained
// version, and move the branch as another device would.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/testing/git_http_backend.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"

namespace orvane::membership_sync::testing {

// The clients must reach 127.0.0.1 directly, whatever the machine's proxy settings.
inline void clear_proxy_variables() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

class CloudRepository {
public:
  using HttpRequest = host_services::testing::HttpRequest;
  using HttpResponse = host_services::testing::HttpResponse;

  // `on_git_failure` hears the error output of every git command that fails.
  explicit CloudRepository(std::string account_id, std::function<void(const std::string&)> on_git_failure = {})
      : account_(std::move(account_id)), on_git_failure_(std::move(on_git_failure)) {
    clear_proxy_variables();
    create_repository();
  }
  CloudRepository(const CloudRepository&) = delete;
  CloudRepository& operator=(const CloudRepository&) = delete;

  // The repository's path on the service, below its origin.
  std::string git_path() const { return "/m-" + account_.substr(0, 32) + "/center-library.git"; }
  std::filesystem::path repository() const { return root_.path() / git_path().substr(1); }

  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  // The cloud branch, empty when it does not exist.
  std::string head() {
    return git({"--git-dir=" + repository().string(), "for-each-ref", "--format=%(objectname)", "refs/heads/main"});
  }
  // The retained versions, newest first.
  std::vector<std::string> retained() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> revisions;
    for (const auto& [revision, version] : newest_first()) revisions.push_back(revision);
    return revisions;
  }
  bool retains(const std::string& revision) const {
    std::lock_guard lock(mutex_);
    return retained_.contains(revision);
  }
  std::size_t pushes() const {
    std::lock_guard lock(mutex_);
    return pushes_;
  }

  // The next push is refused with the service's line for a deferral or a capacity refusal.
  void defer_next_push() { refuse_next_push("sync_upload_deferred_before_publication"); }
  void refuse_next_push_over_capacity() { refuse_next_push("sync_capacity_rejected_before_publication"); }
  // The next `count` status requests answer that the repository is busy.
  void answer_busy(int count) {
    std::lock_guard lock(mutex_);
    busy_ = count;
  }
  // A new generation of the account's repository; with `keep_head` the new repository starts
  // from the old branch (retained again under the new generation), else empty.
  void reprovision(bool keep_head) {
    const std::string old_head = head();
    const std::filesystem::path old = root_.path() / ("old-" + std::to_string(generation()) + ".git");
    std::filesystem::rename(repository(), old);
    create_repository();
    {
      std::lock_guard lock(mutex_);
      ++generation_;
      retained_.clear();
    }
    if (keep_head && !old_head.empty()) {
      git({"--git-dir=" + old.string(), "push", "--quiet", repository().string(), old_head + ":refs/heads/main"});
      retain();
    }
  }
  // The cloud branch disappears (the cloud lost what it held).
  void drop_branch() { git({"--git-dir=" + repository().string(), "update-ref", "-d", "refs/heads/main"}); }
  void drop_version(const std::string& revision) {
    git({"--git-dir=" + repository().string(), "update-ref", "-d", "refs/tags/product-sync/" + revision});
    std::lock_guard lock(mutex_);
    retained_.erase(revision);
  }
  // The history reports another digest for the version from now on.
  void alter_version(const std::string& revision, const std::string& digest) {
    std::lock_guard lock(mutex_);
    retained_.at(revision).digest = digest;
  }
  void retime_version(const std::string& revision) {
    std::lock_guard lock(mutex_);
    retained_.at(revision).micros += 1;
  }
  // Moves the cloud branch to a commit of another repository, as another device's push would.
  void move_branch(const std::filesystem::path& from_repository, const std::string& revision) {
    git({"--git-dir=" + from_repository.string(), "push", "--quiet", "--force", repository().string(),
         revision + ":refs/heads/main"});
    retain();
  }

  // Plain git with the machine's configuration shut out; the output without its last newlines.
  std::string git(std::vector<std::string> args, std::string input = {}) {
    std::string text = git_raw(std::move(args), input);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The snapshot tree of a commit of the cloud repository; none when it does not decode.
  std::optional<snapshot_format::SnapshotFileTree> read_tree(const std::string& revision) {
    const std::string dir = "--git-dir=" + repository().string();
    const std::string listing = git({dir, "ls-tree", "-r", "-z", "--full-tree", revision});
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> entries;  // path -> (oid, executable)
    std::string batch;
    for (std::size_t at = 0; at < listing.size();) {
      std::size_t end = listing.find('\0', at);
      if (end == std::string::npos) end = listing.size();
      const std::string entry = listing.substr(at, end - at);
      at = end + 1;
      const std::size_t tab = entry.find('\t');
      if (tab == std::string::npos || entry.size() < 12) continue;
      entries.push_back({entry.substr(tab + 1), {entry.substr(12, tab - 12), entry.substr(0, 6) == "100755"}});
      batch += entries.back().second.first + "\n";
    }
    const std::string blobs = git_raw({dir, "cat-file", "--batch"}, batch);
    snapshot_format::SnapshotFileTree tree;
    std::size_t at = 0;
    for (const auto& [path, blob] : entries) {
      const std::size_t header_end = blobs.find('\n', at);
      if (header_end == std::string::npos) return std::nullopt;
      const std::string header = blobs.substr(at, header_end - at);
      const std::size_t size = std::stoull(header.substr(header.rfind(' ') + 1));
      const std::string data = blobs.substr(header_end + 1, size);
      at = header_end + 1 + size + 1;
      tree[path] = {std::vector<std::uint8_t>(data.begin(), data.end()), blob.second};
    }
    if (!snapshot_format::decode_snapshot(tree)) return std::nullopt;
    return tree;
  }

  // Answers a request of the sync service or of git at `origin`, once the caller has checked
  // its bearer token.
  HttpResponse serve(const HttpRequest& request, const std::string& origin) {
    if (request.target.starts_with("/sync/")) return endpoint(request, origin);
    HttpResponse response = host_services::testing::git_http_backend(request, root_.path());
    if (request.method == "POST" && request.target.find("git-receive-pack") != std::string::npos) {
      {
        std::lock_guard lock(mutex_);
        ++pushes_;
      }
      retain();
    }
    return response;
  }

private:
  struct Version {
    std::string digest;
    std::uint64_t micros = 0;
  };

  void create_repository() {
    std::filesystem::create_directories(repository().parent_path());
    git({"init", "--quiet", "--bare", "--initial-branch=main", repository().string()});
    git({"--git-dir=" + repository().string(), "config", "http.receivepack", "true"});
  }

  void refuse_next_push(const std::string& line) {
    const std::filesystem::path hook = repository() / "hooks" / "pre-receive";
    std::filesystem::create_directories(hook.parent_path());
    std::ofstream(hook) << "#!/bin/sh\ncat >/dev/null\nrm -f \"$0\"\necho '" << line << "' >&2\nexit 1\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  }

  std::string git_raw(std::vector<std::string> args, const std::string& input) {
    host_services::HostProcessCommand command = host_services::git_command("/usr/bin/git");
    command.args(args).current_dir(root_.path());
    command.env("GIT_AUTHOR_NAME", "t").env("GIT_AUTHOR_EMAIL", "t@t.invalid");
    command.env("GIT_COMMITTER_NAME", "t").env("GIT_COMMITTER_EMAIL", "t@t.invalid");
    command.stdin_bytes(std::string_view(input));
    auto output = process_.run(command);
    if (!output) {
      if (on_git_failure_) on_git_failure_("git did not run");
      return {};
    }
    if (!output->success() && on_git_failure_)
      on_git_failure_(std::string(output->stderr.begin(), output->stderr.end()));
    return std::string(output->stdout.begin(), output->stdout.end());
  }

  // Retains every decodable commit reachable from the branch that is not retained yet.
  void retain() {
    const std::string main = head();
    if (main.empty()) return;
    const std::string listing = git({"--git-dir=" + repository().string(), "rev-list", "--reverse", main});
    for (std::size_t at = 0; at < listing.size();) {
      std::size_t end = listing.find('\n', at);
      if (end == std::string::npos) end = listing.size();
      const std::string revision = listing.substr(at, end - at);
      at = end + 1;
      if (retains(revision)) continue;
      auto tree = read_tree(revision);
      if (!tree) continue;
      git({"--git-dir=" + repository().string(), "update-ref", "refs/tags/product-sync/" + revision, revision});
      std::lock_guard lock(mutex_);
      clock_ += 1'000'000;
      retained_[revision] = {snapshot_format::snapshot_digest(*tree), clock_};
    }
  }

  // Newest first; the mutex is held.
  std::vector<std::pair<std::string, Version>> newest_first() const {
    std::vector<std::pair<std::string, Version>> versions(retained_.begin(), retained_.end());
    std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
      return a.second.micros != b.second.micros ? a.second.micros > b.second.micros : a.first > b.first;
    });
    return versions;
  }

  static std::string rfc3339(std::uint64_t micros) {
    const auto seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lluZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<unsigned long long>(micros % 1'000'000));
    return text;
  }

  nlohmann::json version_json(const std::string& revision, const Version& version, const std::string& main) const {
    return {{"revision", revision},
            {"snapshotDigest", version.digest},
            {"acceptedAt", rfc3339(version.micros)},
            {"current", revision == main}};
  }

  HttpResponse endpoint(const HttpRequest& request, const std::string& origin) {
    const std::string main = head();
    std::lock_guard lock(mutex_);
    if (request.target == "/sync/repository/provision")
      return HttpResponse::json(
          200, nlohmann::json{{"gitUri", origin + git_path()}, {"branch", "main"}, {"generation", generation_}}.dump());
    if (request.target == "/sync/repository/status") {
      if (busy_ > 0) {
        --busy_;
        return HttpResponse::json(409, R"({"code":"sync_repository_busy"})");
      }
      return HttpResponse::json(200, nlohmann::json{{"generation", generation_}}.dump());
    }
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (request.target == "/sync/history/version") {
      const std::string revision = body.is_object() ? body.value("revision", "") : "";
      auto found = retained_.find(revision);
      if (found == retained_.end()) return HttpResponse::json(404, R"({"code":"sync_history_version_unavailable"})");
      return HttpResponse::json(200, nlohmann::json{{"accountId", account_},
                                                    {"generation", generation_},
                                                    {"version", version_json(revision, found->second, main)}}
                                         .dump());
    }
    if (request.target == "/sync/history") {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& [revision, version] : newest_first())
        if (list.size() < 50) list.push_back(version_json(revision, version, main));
      return HttpResponse::json(200, nlohmann::json{{"accountId", account_},
                                                    {"generation", generation_},
                                                    {"versions", list},
                                                    {"nextCursor", ""}}
                                         .dump());
    }
    return HttpResponse::json(404, R"({"code":"not_found"})");
  }

  std::string account_;
  std::function<void(const std::string&)> on_git_failure_;
  base::TemporaryDirectory root_ = base::testing::temporary_directory("orvane-cloud-service-");
  host_services::HostProcess process_;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 1;
  int busy_ = 0;
  std::size_t pushes_ = 0;
  std::uint64_t clock_ = 1'700'000'000'000'000ULL;
  std::map<std::string, Version> retained_;
};

}  // namespace orvane::membership_sync::testing
