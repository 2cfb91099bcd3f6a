#pragma once
// A local cloud sync service for the engine's tests: the HTTPS test server on 127.0.0.1 with its
// own certificate authority, serving git's smart HTTP over one bare repository per account (the
// real `git http-backend`) and the service's JSON endpoints (provision, status, history and one
// retained version) from its own state.
//
// Like the real service it retains, after every push, each commit reachable from the accepted
// head whose tree decodes as a snapshot (protection commits too) under
// "refs/tags/product-sync/<revision>", with an acceptance time that grows by one second per
// newly retained commit. Knobs a test turns: refuse the next push (deferred or over capacity),
// answer "busy" to status requests, re-provision a new generation, drop or alter a retained
// version, and move the branch as another device would.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/base/temporary_directory.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/testing/git_http_backend.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"

namespace orvane::membership_sync::testing {

using host_services::testing::HttpRequest;
using host_services::testing::HttpResponse;

inline void clear_proxy_variables() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

class CloudService {
public:
  CloudService(std::string account_id, std::string token) : account_(std::move(account_id)), token_(std::move(token)) {
    clear_proxy_variables();
    create_repository();
    server_.set_handler([this](const HttpRequest& request) { return answer(request); });
  }

  std::string origin() const { return server_.origin(); }
  const std::string& ca_pem() const { return server_.ca_pem(); }
  std::filesystem::path repository() const { return root_.path() / ("m-" + account_.substr(0, 32)) / "center-library.git"; }
  std::string git_uri() const { return origin() + "/m-" + account_.substr(0, 32) + "/center-library.git"; }

  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  // The cloud branch, empty when it does not exist.
  std::string head() { return git({"--git-dir=" + repository().string(), "for-each-ref", "--format=%(objectname)",
                                   "refs/heads/main"}); }
  std::vector<std::string> retained() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> revisions;
    for (const auto& [revision, version] : retained_) revisions.push_back(revision);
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

  // Plain git with the machine's configuration shut out.
  std::string git(std::vector<std::string> args, std::string input = {}) {
    host_services::HostProcessCommand command = host_services::git_command("/usr/bin/git");
    command.args(args).current_dir(root_.path());
    command.env("GIT_AUTHOR_NAME", "t").env("GIT_AUTHOR_EMAIL", "t@t.invalid");
    command.env("GIT_COMMITTER_NAME", "t").env("GIT_COMMITTER_EMAIL", "t@t.invalid");
    if (!input.empty()) command.stdin_bytes(std::string_view(input));
    auto output = process_.run(command).value();
    EXPECT_TRUE(output.success()) << std::string(output.stderr.begin(), output.stderr.end());
    std::string text(output.stdout.begin(), output.stdout.end());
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
      const std::string mode = entry.substr(0, 6);
      const std::string oid = entry.substr(12, tab - 12);
      entries.push_back({entry.substr(tab + 1), {oid, mode == "100755"}});
      batch += oid + "\n";
    }
    const std::string blobs = git_raw({dir, "cat-file", "--batch"}, batch);
    snapshot_format::SnapshotFileTree tree;
    std::size_t at = 0;
    for (const auto& [path, blob] : entries) {
      const std::size_t header_end = blobs.find('\n', at);
      const std::string header = blobs.substr(at, header_end - at);
      const std::size_t size = std::stoull(header.substr(header.rfind(' ') + 1));
      const std::string data = blobs.substr(header_end + 1, size);
      at = header_end + 1 + size + 1;
      tree[path] = {std::vector<std::uint8_t>(data.begin(), data.end()), blob.second};
    }
    if (!snapshot_format::decode_snapshot(tree)) return std::nullopt;
    return tree;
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
    command.args(args).current_dir(root_.path()).stdin_bytes(std::string_view(input));
    auto output = process_.run(command).value();
    return std::string(output.stdout.begin(), output.stdout.end());
  }

  // Retains every decodable commit reachable from the branch that is not retained yet.
  void retain() {
    const std::string main = head();
    if (main.empty()) return;
    const std::string listing = git({"--git-dir=" + repository().string(), "rev-list", "--reverse", main});
    std::vector<std::string> revisions;
    for (std::size_t at = 0; at < listing.size();) {
      std::size_t end = listing.find('\n', at);
      if (end == std::string::npos) end = listing.size();
      revisions.push_back(listing.substr(at, end - at));
      at = end + 1;
    }
    for (const std::string& revision : revisions) {
      if (retains(revision)) continue;
      auto tree = read_tree(revision);
      if (!tree) continue;
      git({"--git-dir=" + repository().string(), "update-ref", "refs/tags/product-sync/" + revision, revision});
      std::lock_guard lock(mutex_);
      clock_ += 1'000'000;
      retained_[revision] = {snapshot_format::snapshot_digest(*tree), clock_};
    }
  }

  static std::string rfc3339(std::uint64_t micros) {
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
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

  HttpResponse answer(const HttpRequest& request) {
    if (request.header("authorization") != "Bearer " + token_)
      return HttpResponse::json(401, R"({"code":"device_session_rejected"})");
    if (request.target.starts_with("/sync/")) return endpoint(request);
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

  HttpResponse endpoint(const HttpRequest& request) {
    const std::string main = head();
    std::lock_guard lock(mutex_);
    if (request.target == "/sync/repository/provision")
      return HttpResponse::json(
          200, nlohmann::json{{"gitUri", git_uri()}, {"branch", "main"}, {"generation", generation_}}.dump());
    if (request.target == "/sync/repository/status") {
      if (busy_ > 0) {
        --busy_;
        return HttpResponse::json(409, R"({"code":"sync_repository_busy"})");
      }
      return HttpResponse::json(200, nlohmann::json{{"generation", generation_}}.dump());
    }
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (request.target == "/sync/history/version") {
      const std::string revision = body.value("revision", "");
      auto found = retained_.find(revision);
      if (found == retained_.end()) return HttpResponse::json(404, R"({"code":"sync_history_version_unavailable"})");
      return HttpResponse::json(200, nlohmann::json{{"accountId", account_},
                                                    {"generation", generation_},
                                                    {"version", version_json(revision, found->second, main)}}
                                         .dump());
    }
    if (request.target == "/sync/history") {
      std::vector<std::pair<std::string, Version>> versions(retained_.begin(), retained_.end());
      std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
        return a.second.micros != b.second.micros ? a.second.micros > b.second.micros : a.first > b.first;
      });
      nlohmann::json list = nlohmann::json::array();
      for (const auto& [revision, version] : versions)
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
  std::string token_;
  base::TemporaryDirectory root_{"orvane-cloud-service-"};
  host_services::HostProcess process_;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 1;
  int busy_ = 0;
  std::size_t pushes_ = 0;
  std::uint64_t clock_ = 1'700'000'000'000'000ULL;
  std::map<std::string, Version> retained_;
  host_services::testing::HttpsTestServer server_;  // last: stops serving before the rest goes
};

}  // namespace orvane::membership_sync::testing
