/*
 * Lets account tests walk a login from start through exchange to requests that need a token. One
 * handler answers every request under the mutex that also guards the test's switches, so a test
 * can approve, slow down or replace the history while the server is running. Ids and tokens are
 * fixed, not made per login: approval applies to the whole service and stays set.
 */
#pragma once
// A local account service for the runtime's account tests: the HTTPS test server on 127.0.0.1
// answering the device sign-in (browser and user code), the profile, sync access, logout and
// refresh, and one page of retained versions. A user-code login stays pending until the test
// approves it, as the website would.

#include <array>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"

namespace orvane::bootstrap::account_testing {

using host_services::testing::HttpRequest;
using host_services::testing::HttpResponse;

// Equal fills give equal text, so a test can rebuild an expected secret from its number. The
// result is copied into a string before the temporary secret is destroyed.
inline std::string secret_text(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return std::string(account_contracts::AccountSecret::encode(bytes).expose());
}

// Parentheses matter here: they ask for 64 copies of the letter, while braces would make a
// two-character string.
inline const std::string account_id(64, 'a');
inline const std::string device_id(32, 'd');
inline const std::string request_id(64, 'f');
inline constexpr std::string_view website = "https://accounts.example.com";
inline constexpr std::string_view user_code = "ABCD-EFGH";

class AccountService {
public:
  AccountService() {
    // The handler keeps `this`, so the service has to stay at one address while the server is
    // running.
    server_.set_handler([this](const HttpRequest& request) { return answer(request); });
  }

  std::string origin() const { return server_.origin(); }
  const std::string& ca_pem() const { return server_.ca_pem(); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

  // The configuration that reaches this service, its certificate in `folder`.
  AccountServiceConfiguration configuration(const std::filesystem::path& folder) const {
    const auto certificate = folder / "service-ca.pem";
    // The temporary stream is closed at the end of this statement, so the certificate is fully
    // written before the configuration naming it is returned. The folder has to exist already,
    // since opening a stream creates no directories.
    std::ofstream(certificate) << ca_pem();
    return AccountServiceConfiguration{origin(), std::string(website), origin(), certificate};
  }

  // The user confirmed the code on the website.
  void approve() {
    std::lock_guard lock(mutex_);
    approved_ = true;
  }
  // The next exchange answers "slow_down".
  void slow_down_once() {
    std::lock_guard lock(mutex_);
    slow_down_ = true;
  }
  // Counts every exchange asked for, including those answered with "slow_down" or as pending.
  std::size_t exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
  }
  // The page /sync/history answers.
  void set_history(nlohmann::json page) {
    std::lock_guard lock(mutex_);
    history_ = std::move(page);
  }

  const std::string access_token = secret_text(71);

private:
  HttpResponse answer(const HttpRequest& request) {
    // Held for the whole answer. `grant` is called under it and so must not lock again, as the
    // mutex is not recursive.
    std::lock_guard lock(mutex_);
    // Parsing without exceptions: an empty or malformed body yields a discarded value, which is
    // not an object, so a start with such a body is treated as a user-code login.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (request.target == "/device-auth/start") {
      const bool browser = body.is_object() && body.value("mode", "") == "browser";
      const std::string page = std::string(website) + "/en/account/device/?" +
                               (browser ? "request=" + request_id : "user_code=" + std::string(user_code));
      nlohmann::json start{{"requestId", request_id}, {"authorizationUri", page}, {"expiresIn", 600}};
      if (browser) {
        // A browser login gets no device code or user code and may poll without a pause; the
        // user-code login below gets both and an interval of 5.
        start["interval"] = 0;
      } else {
        start["deviceCode"] = secret_text(60);
        start["userCode"] = user_code;
        start["interval"] = 5;
      }
      return HttpResponse::json(200, start.dump());
    }
    if (request.target == "/device-auth/exchange") {
      ++exchanges_;
      // Tested before the approval, so even an approved login is slowed down once. With both
      // switches set, the first exchange answers "slow_down" and the second grants, leaving the
      // count at 2.
      if (slow_down_) {
        slow_down_ = false;
        return HttpResponse::json(400, R"({"code":"slow_down"})");
      }
      if (!approved_) return HttpResponse::json(400, R"({"code":"authorization_pending"})");
      return HttpResponse::json(200, grant().dump());
    }
    if (request.target == "/device-auth/refresh") return HttpResponse::json(200, grant().dump());
    if (request.target == "/device-auth/logout") return HttpResponse::json(200, "{}");
    // The targets above are answered without a token; those below need it. An unknown target
    // therefore answers 401 without the token and 404 with it.
    if (request.header("authorization") != "Bearer " + access_token)
      return HttpResponse::json(401, R"({"code":"authentication_required"})");
    // The query is part of the comparison, so the same path without it falls through to 404.
    if (request.target == "/device-auth/session?cloud_usage=1")
      return HttpResponse::json(200, nlohmann::json{{"accountId", account_id},
                                                    {"deviceId", device_id},
                                                    {"email", "ada@example.com"},
                                                    {"displayName", "Ada"}}
                                         .dump());
    if (request.target == "/device-auth/sync-access")
      return HttpResponse::json(
          200, R"({"state":"ready","deviceLimit":3,"occupiedSeats":1,"verifiedAtUnixMillis":1700000000000})");
    if (request.target == "/sync/history") return HttpResponse::json(200, history_.dump());
    return HttpResponse::json(404, R"({"code":"not_found"})");
  }

  // The exchange and the refresh both answer with this, so a refresh hands out the same tokens
  // again and the earlier access token keeps working.
  nlohmann::json grant() const {
    return nlohmann::json{{"accountId", account_id},          {"deviceId", device_id},
                          {"accessToken", access_token},      {"refreshToken", secret_text(72)},
                          {"tokenType", "Bearer"},            {"expiresIn", 900},
                          {"refreshExpiresIn", 2'592'000}};
  }

  // Mutable so that the const `exchanges` can lock it.
  mutable std::mutex mutex_;
  bool approved_ = false;
  bool slow_down_ = false;
  std::size_t exchanges_ = 0;
  nlohmann::json history_ = nlohmann::json{{"accountId", account_id}, {"generation", 1}, {"versions", nlohmann::json::array()}, {"nextCursor", ""}};
  host_services::testing::HttpsTestServer server_;  // last: stops serving before the rest goes
};

}  // namespace orvane::bootstrap::account_testing
