// A browser login against a local HTTPS account service, with the real transport, the real loopback
// callback and the vault over the in-memory keychain.

#include <nlohmann/json.hpp>

#include <thread>

#include "account_test_support.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/account_callback.hpp"
#include "orvane/host-services/account_transport.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"

namespace orvane::account::testing {
namespace {

using host_services::testing::HttpRequest;
using host_services::testing::HttpResponse;

constexpr std::string_view website = "https://accounts.example.com";

// What the service remembers of the login it started, and what it answers for sync access.
struct ServiceState {
  // The server's handler and the browser opener both take this lock before they touch the fields
  // below, since they can run on different threads.
  std::mutex mutex;
  std::string redirect_uri;
  std::string state;
  std::string challenge;
  std::string code = std::string(secret(70).expose());
  std::string access = std::string(secret(71).expose());
  HttpResponse sync_answer = HttpResponse::json(200, "{}");
  std::vector<std::string> sync_bearers;
};

// Answers a request while holding the lock for its whole length. The two login paths come first
// because a device has no access token yet at that point; each path below them needs the bearer
// token that the exchange hands out.
HttpResponse serve(ServiceState& service, const HttpRequest& request) {
  std::lock_guard lock(service.mutex);
  const nlohmann::json body = request.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(request.body);
  if (request.target == "/device-auth/start") {
    service.redirect_uri = body.at("redirectUri");
    service.state = body.at("state");
    service.challenge = body.at("codeChallenge");
    // A browser login is accepted with an interval of 0 and an expiry of at most 600 seconds;
    // other values would make the start fail validation.
    return HttpResponse::json(200, nlohmann::json{{"requestId", login_request_id},
                                                  {"authorizationUri", std::string(website) +
                                                                           "/en/account/device/?request=" + login_request_id},
                                                  {"expiresIn", 600},
                                                  {"interval", 0}}
                                       .dump());
  }
  if (request.target == "/device-auth/exchange") {
    // PKCE: the verifier must hash to the challenge of the start request.
    const std::string verifier = body.at("codeVerifier");
    const AccountSecret hashed = AccountSecret::encode(base::sha256(verifier));
    if (body.at("code") != service.code || hashed.expose() != service.challenge) {
      return HttpResponse::json(400, R"({"code":"access_denied"})");
    }
    // Both lifetimes are the longest the feature accepts: 900 seconds for the access token and
    // 2,592,000 for the refresh token. One second more in either would have the grant refused as
    // an invalid response.
    return HttpResponse::json(200, nlohmann::json{{"accountId", account_id},
                                                  {"deviceId", device_id},
                                                  {"accessToken", service.access},
                                                  {"refreshToken", std::string(secret(72).expose())},
                                                  {"tokenType", "Bearer"},
                                                  {"expiresIn", 900},
                                                  {"refreshExpiresIn", 2'592'000}}
                                       .dump());
  }
  // From here on the token must match exactly. An unknown target therefore gets 401 without the
  // right token and 404 with it.
  if (request.header("authorization") != "Bearer " + service.access) {
    return HttpResponse::json(401, R"({"code":"authentication_required"})");
  }
  if (request.target == "/device-auth/session?cloud_usage=1") {
    return HttpResponse::json(200, nlohmann::json{{"accountId", account_id},
                                                  {"deviceId", device_id},
                                                  {"email", "ada@example.com"},
                                                  {"displayName", "Ada"}}
                                       .dump());
  }
  if (request.target == "/device-auth/sync-access") {
    service.sync_bearers.push_back(request.header("authorization"));
    return service.sync_answer;
  }
  return HttpResponse::json(404, R"({"code":"not_found"})");
}

// The state is pasted into the JSON as it stands, so callers pass plain words that need no
// escaping.
HttpResponse sync_state(std::string_view state) {
  return HttpResponse::json(200, R"({"state":")" + std::string(state) +
                                     R"(","deviceLimit":3,"occupiedSeats":2,"verifiedAtUnixMillis":1700000000000})");
}

// The system browser: follows the service's page to the loopback redirect, as the website would send it.
class RedirectingBrowser final : public account_contracts::AccountBrowserOpener {
public:
  explicit RedirectingBrowser(ServiceState& service) : service_(service) {}
  ~RedirectingBrowser() override {
    // Destroying a thread that is still joinable ends the process, so this covers a test that
    // leaves early, before wait() was called.
    if (thread_.joinable()) thread_.join();
  }
  std::expected<void, AccountError> open_authorization(std::string_view uri) override {
    opened = uri;
    std::string redirect;
    std::string target;
    {
      // Copies are taken under the lock and the lock is released before the thread starts, so the
      // thread touches no shared service state.
      std::lock_guard lock(service_.mutex);
      redirect = service_.redirect_uri;
      target = "/callback?code=" + service_.code + "&state=" + service_.state;
    }
    const std::string host = redirect.substr(7, redirect.size() - 16);
    // The exchange blocks until the callback answers, and that happens while finish_browser runs
    // on the test's thread. Done here directly, it would keep open_authorization from returning,
    // and the login would never get that far.
    thread_ = std::thread([this, redirect, request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"] {
      page = loopback_exchange(redirect, request);
    });
    return {};
  }
  // Call this before reading page: the thread writes it, and the join makes the finished write
  // visible here.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::string opened;
  std::string page;

private:
  ServiceState& service_;
  std::thread thread_;
};

struct EndToEnd : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  host_services::testing::HttpsTestServer server;
  ServiceState service;
  std::shared_ptr<host_services::MemoryKeychain> keychain = std::make_shared<host_services::MemoryKeychain>();
  std::shared_ptr<host_services::HttpAccountTransport> transport;
  std::shared_ptr<host_services::SystemAccountCredentials> store;
  std::optional<AccountFeature> feature;

  void SetUp() override {
    server.set_handler([this](const HttpRequest& request) { return serve(service, request); });
    const std::string& pem = server.ca_pem();
    // The transport gets two origins: requests go to the local server, while the authorization
    // link that serve returns starts with the website. The PEM text is passed as bytes so that the
    // server's own certificate authority is accepted.
    auto made = host_services::HttpAccountTransport::create(
        server.origin(), website, std::span(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()));
    ASSERT_TRUE(made.has_value());
    transport = *made;
    auto vault = host_services::SystemAccountCredentials::create(home.path(), transport->service_origin(),
                                                                 "dev.orvane.desktop", keychain);
    ASSERT_TRUE(vault.has_value());
    store = *vault;
    feature.emplace(store, transport, std::make_shared<host_services::NativeAccountEnvironment>());
  }

  // Runs a whole login. The callback is bound first because its address, with the port, goes into
  // the start request; the browser is opened next, and finish_browser then waits for the redirect
  // and trades the code for tokens.
  void sign_in() {
    auto callback = host_services::LoopbackAccountCallback::bind("en");
    ASSERT_TRUE(callback.has_value());
    auto operation = feature->begin_browser_login({"Ada's laptop", std::string(login_platform), "en"},
                                                  (*callback)->redirect_uri(), {});
    ASSERT_TRUE(operation.has_value()) << operation.error().code();
    RedirectingBrowser browser(service);
    ASSERT_TRUE(operation->open_browser(browser).has_value());
    EXPECT_EQ(browser.opened, std::string(website) + "/en/account/device/?request=" + login_request_id);
    EXPECT_EQ(service.redirect_uri, (*callback)->redirect_uri());

    // Finishing consumes the operation, hence the move. The profile is still empty, because the
    // exchange answer carries ids and tokens but no email or name.
    EXPECT_EQ(std::move(*operation).finish_browser(**callback),
              (AccountSnapshot{AccountSnapshot::SignedIn{std::nullopt, account_id, device_id}}));
    browser.wait();
    EXPECT_TRUE(browser.page.starts_with("HTTP/1.1 200 OK\r\n"));
  }
  std::optional<AccountProfile> stored_profile() {
    auto read = store->snapshot();
    return read && *read && (*read)->session ? (*read)->session->profile : std::nullopt;
  }
};

TEST_F(EndToEnd, BrowserLoginThenProfileAndSyncSeat) {
  sign_in();
  AccountProfile profile = profile_of(account_id, device_id);
  auto rechecked = feature->recheck();
  ASSERT_TRUE(rechecked.has_value()) << rechecked.error().code();
  EXPECT_EQ(*rechecked, (AccountSnapshot{AccountSnapshot::SignedIn{profile, account_id, device_id}}));

  service.sync_answer = sync_state("ready");
  EXPECT_TRUE(feature->require_sync().has_value());
  EXPECT_EQ(stored_profile()->sync_access->state, account_contracts::SyncAccessState::Ready);
  EXPECT_EQ(service.sync_bearers, std::vector<std::string>{"Bearer " + service.access});

  service.sync_answer = sync_state("not_enabled");
  // The service answers 200 here, yet the call fails because the state is not ready; the state
  // itself is still stored.
  EXPECT_EQ(feature->require_sync(), std::unexpected(Kind::SyncRequired));
  EXPECT_EQ(stored_profile()->sync_access->state, account_contracts::SyncAccessState::NotEnabled);

  service.sync_answer = HttpResponse::json(403, R"({"code":"membership_device_limit"})");
  // A refusal by the service is stored as its code text, next to the profile, and repeating the
  // call gives the same error and leaves the same text.
  EXPECT_EQ(feature->require_sync(), std::unexpected(Kind::DeviceLimit));
  EXPECT_EQ(stored_profile()->sync_access_error, "membership_device_limit");
  EXPECT_EQ(feature->require_sync(), std::unexpected(Kind::DeviceLimit));
  EXPECT_EQ(stored_profile()->sync_access_error, "membership_device_limit");

  service.sync_answer = sync_state("ready");
  EXPECT_TRUE(feature->require_sync().has_value());
  EXPECT_FALSE(stored_profile()->sync_access_error);

  auto identity = feature->access_identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->access_token.expose(), service.access);
  EXPECT_TRUE(feature->guard_access(*identity).has_value());
}

}  // namespace
}  // namespace orvane::account::testing
