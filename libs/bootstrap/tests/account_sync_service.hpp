#pragma once
// A local account and cloud sync service for tests with several devices: the HTTPS test server
// on 127.0.0.1 answering the device sign-in by user code (each login its own device, code and
// tokens; pending until the test approves its code, as the website would), the profile, sync
// access, refresh and logout; the sync service's JSON endpoints; and git's smart HTTP over one
// bare repository for the account (the real `git http-backend`). The sync origin is the same
// server.
//
// Like the real service it retains, after every push, each commit reachable from the accepted
// head whose tree decodes as a snapshot, with an acceptance time one second later than the last.
// For tests that drive it from a shell: `POST /test/approve {"userCode":...}` approves a code and
// `GET /test/tokens` lists the access tokens handed out (one per login started).
//
// A browser login is answered too, with the service as the website: its authorization page
// "<origin>/<language>/account/device/?request=<id>" approves the login and redirects to the
// login's loopback address with a code and the login's state, as the website would after the
// user confirmed. A client of browser logins therefore takes the service's origin as its website
// origin. `POST /test/hold` makes every sync request (JSON endpoints and git) wait until
// `POST /test/release`; `GET /test/held` answers {"waiting": n}, the requests waiting now.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/testing/git_http_backend.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"

namespace orvane::bootstrap::sync_testing {

using host_services::testing::HttpRequest;
using host_services::testing::HttpResponse;

inline constexpr std::string_view website_origin = "https://accounts.example.com";
inline const std::string account_id(64, 'a');

class AccountSyncService {
public:
  AccountSyncService() {
    // The clients must reach 127.0.0.1 directly, whatever the machine's proxy settings.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    const std::filesystem::path repository = this->repository();
    std::filesystem::create_directories(repository.parent_path());
    git({"init", "--quiet", "--bare", "--initial-branch=main", repository.string()});
    git({"--git-dir=" + repository.string(), "config", "http.receivepack", "true"});
    server_.set_handler([this](const HttpRequest& request) { return answer(request); });
  }
  ~AccountSyncService() { release(); }
  AccountSyncService(const AccountSyncService&) = delete;
  AccountSyncService& operator=(const AccountSyncService&) = delete;

  std::string origin() const { return server_.origin(); }
  const std::string& ca_pem() const { return server_.ca_pem(); }
  std::filesystem::path repository() const {
    return root_.path() / ("m-" + account_id.substr(0, 32)) / "center-library.git";
  }

  // The user confirmed `code` on the website; false when no login is waiting for it.
  bool approve(const std::string& code) {
    std::lock_guard lock(mutex_);
    for (Login& login : logins_)
      if (login.user_code == code) return login.approved = true;
    return false;
  }
  // Every access token handed out so far (to check that none leaks into output or files).
  std::vector<std::string> access_tokens() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> tokens;
    for (const Login& login : logins_) tokens.push_back(login.access_token);
    return tokens;
  }
  // The retained versions, newest first.
  std::vector<std::string> retained() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Version>> versions(retained_.begin(), retained_.end());
    std::sort(versions.begin(), versions.end(),
              [](const auto& a, const auto& b) { return a.second.micros > b.second.micros; });
    std::vector<std::string> revisions;
    for (const auto& [revision, version] : versions) revisions.push_back(revision);
    return revisions;
  }
  // Sync requests wait from `hold` until `release`.
  void hold() {
    std::lock_guard lock(hold_mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(hold_mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  std::size_t waiting() const {
    std::lock_guard lock(hold_mutex_);
    return waiting_;
  }
  std::string head() {
    return git({"--git-dir=" + repository().string(), "for-each-ref", "--format=%(objectname)", "refs/heads/main"});
  }

private:
  struct Login {
    std::string device_code;
    std::string user_code;
    std::string device_id;
    std::string access_token;
    std::string refresh_token;
    bool approved = false;
    // A browser login: its request id, loopback address and state.
    std::string request_id;
    std::string redirect_uri;
    std::string state;
  };
  struct Version {
    std::string digest;
    std::uint64_t micros = 0;
  };

  static std::string secret_text(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return std::string(account_contracts::AccountSecret::encode(bytes).expose());
  }

  std::string git(std::vector<std::string> args, std::string input = {}) {
    host_services::HostProcessCommand command = host_services::git_command("/usr/bin/git");
    command.args(args).current_dir(root_.path());
    command.env("GIT_AUTHOR_NAME", "t").env("GIT_AUTHOR_EMAIL", "t@t.invalid");
    command.env("GIT_COMMITTER_NAME", "t").env("GIT_COMMITTER_EMAIL", "t@t.invalid");
    if (!input.empty()) command.stdin_bytes(std::string_view(input));
    auto output = process_.run(command);
    if (!output) return {};
    std::string text(output->stdout.begin(), output->stdout.end());
    if (input.empty())
      while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The snapshot tree of a commit of the repository; none when it does not decode.
  std::optional<snapshot_format::SnapshotFileTree> read_tree(const std::string& revision) {
    const std::string dir = "--git-dir=" + repository().string();
    const std::string listing = git({dir, "ls-tree", "-r", "-z", "--full-tree", revision});
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> entries;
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
    const std::string blobs = git({dir, "cat-file", "--batch"}, batch);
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
      {
        std::lock_guard lock(mutex_);
        if (retained_.contains(revision)) continue;
      }
      auto tree = read_tree(revision);
      if (!tree) continue;
      git({"--git-dir=" + repository().string(), "update-ref", "refs/tags/product-sync/" + revision, revision});
      std::lock_guard lock(mutex_);
      clock_ += 1'000'000;
      retained_[revision] = {snapshot_format::snapshot_digest(*tree), clock_};
    }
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

  nlohmann::json grant(const Login& login) const {
    return {{"accountId", account_id},         {"deviceId", login.device_id},
            {"accessToken", login.access_token}, {"refreshToken", login.refresh_token},
            {"tokenType", "Bearer"},             {"expiresIn", 900},
            {"refreshExpiresIn", 2'592'000}};
  }

  // The login whose access token the request carries.
  const Login* bearer(const HttpRequest& request) const {
    for (const Login& login : logins_)
      if (login.approved && request.header("authorization") == "Bearer " + login.access_token) return &login;
    return nullptr;
  }

  // The website's device page of a browser login, served by the service itself.
  static bool device_page(const std::string& target) {
    const std::size_t slash = target.find('/', 1);
    return slash != std::string::npos && target.compare(slash, 25, "/account/device/?request=") == 0;
  }

  void wait_while_held() {
    std::unique_lock lock(hold_mutex_);
    if (!held_) return;
    ++waiting_;
    released_.wait(lock, [this] { return !held_; });
    --waiting_;
  }

  HttpResponse answer(const HttpRequest& request) {
    if (request.target == "/test/hold" || request.target == "/test/release" || request.target == "/test/held")
      return control(request);
    if (request.target.starts_with("/device-auth/") || request.target.starts_with("/test/") ||
        device_page(request.target))
      return account(request);
    wait_while_held();
    {
      std::lock_guard lock(mutex_);
      if (bearer(request) == nullptr) return HttpResponse::json(401, R"({"code":"device_session_rejected"})");
    }
    if (request.target.starts_with("/sync/")) return endpoint(request);
    HttpResponse response = host_services::testing::git_http_backend(request, root_.path());
    if (request.method == "POST" && request.target.find("git-receive-pack") != std::string::npos) retain();
    return response;
  }

  HttpResponse control(const HttpRequest& request) {
    if (request.target == "/test/hold") hold();
    if (request.target == "/test/release") release();
    return HttpResponse::json(200, nlohmann::json{{"waiting", waiting()}}.dump());
  }

  HttpResponse account(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const auto text = [&](const char* key) {
      return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                              : std::string();
    };
    if (request.target == "/test/approve") {
      for (Login& login : logins_)
        if (!login.user_code.empty() && login.user_code == text("userCode")) {
          login.approved = true;
          return HttpResponse::json(200, "{}");
        }
      return HttpResponse::json(404, R"({"code":"not_found"})");
    }
    if (request.target == "/test/tokens") {
      nlohmann::json tokens = nlohmann::json::array();
      for (const Login& login : logins_) tokens.push_back(login.access_token);
      return HttpResponse::json(200, tokens.dump());
    }
    if (device_page(request.target)) {
      const std::string id = request.target.substr(request.target.find('=') + 1);
      for (auto login = logins_.rbegin(); login != logins_.rend(); ++login)
        if (!login->redirect_uri.empty() && login->request_id == id) {
          login->approved = true;
          HttpResponse redirect;
          redirect.status = 302;
          redirect.headers.emplace_back(
              "Location", login->redirect_uri + "?code=" + login->device_code + "&state=" + login->state);
          return redirect;
        }
      return HttpResponse::json(404, R"({"code":"not_found"})");
    }
    if (request.target == "/device-auth/start") {
      const auto n = static_cast<std::uint8_t>(logins_.size());
      Login login;
      login.device_code = secret_text(static_cast<std::uint8_t>(40 + n));
      // The service's alphabet: no I, O, 0 or 1.
      login.user_code = std::string("ABCD-EFG") + "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"[n % 32];
      login.device_id = std::string(31, 'd') + "0123456789abcdef"[n % 16];
      login.access_token = secret_text(static_cast<std::uint8_t>(120 + n));
      login.refresh_token = secret_text(static_cast<std::uint8_t>(200 + n % 50));
      login.request_id = std::string(63, 'f') + "0123456789abcdef"[n % 16];
      const std::string language = text("language").empty() ? "en" : text("language");
      if (text("mode") == "browser") {
        // The code the loopback address receives is the one the exchange presents.
        login.user_code.clear();
        login.redirect_uri = text("redirectUri");
        login.state = text("state");
        logins_.push_back(login);
        return HttpResponse::json(
            200, nlohmann::json{{"requestId", login.request_id},
                                {"authorizationUri", origin() + "/" + language + "/account/device/?request=" +
                                                         login.request_id},
                                {"expiresIn", 600},
                                {"interval", 0}}
                     .dump());
      }
      logins_.push_back(login);
      return HttpResponse::json(
          200, nlohmann::json{{"requestId", login.request_id},
                              {"authorizationUri",
                               std::string(website_origin) + "/" + language + "/account/device/?user_code=" +
                                   login.user_code},
                              {"deviceCode", login.device_code},
                              {"userCode", login.user_code},
                              {"expiresIn", 600},
                              {"interval", 5}}
                   .dump());
    }
    if (request.target == "/device-auth/exchange") {
      for (const Login& login : logins_)
        if (login.device_code == text("code")) {
          if (!login.approved) return HttpResponse::json(400, R"({"code":"authorization_pending"})");
          return HttpResponse::json(200, grant(login).dump());
        }
      return HttpResponse::json(400, R"({"code":"expired_token"})");
    }
    if (request.target == "/device-auth/refresh") {
      for (const Login& login : logins_)
        if (login.refresh_token == text("refreshToken")) return HttpResponse::json(200, grant(login).dump());
      return HttpResponse::json(401, R"({"code":"authentication_required"})");
    }
    if (request.target == "/device-auth/logout") return HttpResponse::json(200, "{}");
    const Login* login = bearer(request);
    if (login == nullptr) return HttpResponse::json(401, R"({"code":"authentication_required"})");
    if (request.target == "/device-auth/session?cloud_usage=1")
      return HttpResponse::json(200, nlohmann::json{{"accountId", account_id},
                                                    {"deviceId", login->device_id},
                                                    {"email", "ada@example.com"},
                                                    {"displayName", "Ada"}}
                                         .dump());
    if (request.target == "/device-auth/sync-access")
      return HttpResponse::json(
          200, R"({"state":"ready","deviceLimit":3,"occupiedSeats":2,"verifiedAtUnixMillis":1700000000000})");
    return HttpResponse::json(404, R"({"code":"not_found"})");
  }

  HttpResponse endpoint(const HttpRequest& request) {
    const std::string main = head();
    std::lock_guard lock(mutex_);
    const std::string uri = origin() + "/m-" + account_id.substr(0, 32) + "/center-library.git";
    if (request.target == "/sync/repository/provision")
      return HttpResponse::json(200, nlohmann::json{{"gitUri", uri}, {"branch", "main"}, {"generation", 1}}.dump());
    if (request.target == "/sync/repository/status")
      return HttpResponse::json(200, nlohmann::json{{"generation", 1}}.dump());
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (request.target == "/sync/history/version") {
      const std::string revision = body.is_object() ? body.value("revision", "") : "";
      auto found = retained_.find(revision);
      if (found == retained_.end()) return HttpResponse::json(404, R"({"code":"sync_history_version_unavailable"})");
      return HttpResponse::json(
          200, nlohmann::json{{"accountId", account_id}, {"generation", 1},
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
      return HttpResponse::json(200, nlohmann::json{{"accountId", account_id},
                                                    {"generation", 1},
                                                    {"versions", list},
                                                    {"nextCursor", ""}}
                                         .dump());
    }
    return HttpResponse::json(404, R"({"code":"not_found"})");
  }

  base::TemporaryDirectory root_{"orvane-account-sync-service-"};
  host_services::HostProcess process_;
  mutable std::mutex mutex_;
  std::vector<Login> logins_;
  std::uint64_t clock_ = 1'700'000'000'000'000ULL;
  std::map<std::string, Version> retained_;
  mutable std::mutex hold_mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::size_t waiting_ = 0;
  host_services::testing::HttpsTestServer server_;  // last: stops serving before the rest goes
};

}  // namespace orvane::bootstrap::sync_testing
