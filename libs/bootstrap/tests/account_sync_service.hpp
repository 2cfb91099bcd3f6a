#pragma once
// A local account and cloud sync service for tests with several devices: the HTTPS test server
// on 127.0.0.1 answering the device sign-in by user code (each login its own device, code and
// tokens; pending until the test approves its code, as the website would), the profile, sync
// access, refresh and logout; and, for requests carrying a signed-in device's token, the
// account's cloud repository of the engine's tests (the sync service's JSON endpoints and git's
// smart HTTP, retaining each pushed snapshot). The sync origin is the same server.
//
// For tests that drive it from a shell: `POST /test/approve {"userCode":...}` approves a code and
// `GET /test/tokens` lists the access tokens handed out (one per login started).
//
// A browser login is answered too, with the service as the website: its authorization page
// "<origin>/<language>/account/device/?request=<id>" approves the login and redirects to the
// login's loopback address with a code and the login's state, as the website would after the
// user confirmed. A client of browser logins therefore takes the service's origin as its website
// origin. `POST /test/hold` makes every sync request (JSON endpoints and git) wait until
// `POST /test/release`; `GET /test/held` answers {"waiting": n}, the requests waiting now.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../membership-sync/tests/cloud_repository.hpp"
#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"

namespace orvane::bootstrap::sync_testing {

using host_services::testing::HttpRequest;
using host_services::testing::HttpResponse;

inline constexpr std::string_view website_origin = "https://accounts.example.com";
inline const std::string account_id(64, 'a');

class AccountSyncService {
public:
  AccountSyncService() {
    server_.set_handler([this](const HttpRequest& request) { return answer(request); });
  }
  ~AccountSyncService() { release(); }
  AccountSyncService(const AccountSyncService&) = delete;
  AccountSyncService& operator=(const AccountSyncService&) = delete;

  std::string origin() const { return server_.origin(); }
  const std::string& ca_pem() const { return server_.ca_pem(); }
  std::filesystem::path repository() const { return cloud_.repository(); }

  // The user confirmed `code` on the website; false when no login is waiting for it.
  bool approve(const std::string& code) {
    std::lock_guard lock(mutex_);
    return approve_locked(code);
  }
  // Every access token handed out so far (to check that none leaks into output or files).
  std::vector<std::string> access_tokens() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> tokens;
    for (const Login& login : logins_) tokens.push_back(login.access_token);
    return tokens;
  }
  // The retained versions, newest first.
  std::vector<std::string> retained() const { return cloud_.retained(); }
  // Sync requests wait from `hold` until `release`; with `git_only`, only git's requests wait.
  void hold(bool git_only = false) {
    std::lock_guard lock(hold_mutex_);
    held_ = true;
    hold_git_only_ = git_only;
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
  std::string head() { return cloud_.head(); }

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
  bool approve_locked(const std::string& code) {
    // A browser login has no user code: an empty code approves nothing.
    for (Login& login : logins_)
      if (!login.user_code.empty() && login.user_code == code) return login.approved = true;
    return false;
  }

  static std::string secret_text(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return std::string(account_contracts::AccountSecret::encode(bytes).expose());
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

  void wait_while_held(const HttpRequest& request) {
    std::unique_lock lock(hold_mutex_);
    if (!held_ || (hold_git_only_ && request.target.find(".git/") == std::string::npos)) return;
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
    wait_while_held(request);
    {
      std::lock_guard lock(mutex_);
      if (bearer(request) == nullptr) return HttpResponse::json(401, R"({"code":"device_session_rejected"})");
    }
    return cloud_.serve(request, origin());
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
    if (request.target == "/test/approve")
      return approve_locked(text("userCode")) ? HttpResponse::json(200, "{}")
                                              : HttpResponse::json(404, R"({"code":"not_found"})");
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

  membership_sync::testing::CloudRepository cloud_{account_id};
  mutable std::mutex mutex_;
  std::vector<Login> logins_;
  mutable std::mutex hold_mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool hold_git_only_ = false;
  std::size_t waiting_ = 0;
  host_services::testing::HttpsTestServer server_;  // last: stops serving before the rest goes
};

}  // namespace orvane::bootstrap::sync_testing
