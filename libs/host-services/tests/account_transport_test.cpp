/*
 * Checks HttpAccountTransport against an HTTPS test server, from the exact requests it sends to
 * the way it reads or refuses the answers. A test queues answers first, then calls the transport,
 * and afterwards looks at the requests the server recorded; the order of the queue is the order of
 * the calls. The fixture passes the server's own root certificate to the transport, without which
 * no call would succeed. Origin rules, website addresses and the native source of secrets and
 * clocks are tested without the server.
 */
#include <gtest/gtest.h>

#include <array>

#include "orvane/host-services/account_transport.hpp"
#include "orvane/host-services/testing/https_test_server.hpp"
#include "account_test_support.hpp"

namespace orvane::host_services {
namespace {

using account_contracts::AccountError;
using account_contracts::AccountLoginMode;
using account_contracts::AccountLoginRequest;
using account_contracts::AccountSecret;
using testing::HttpResponse;
using testing::HttpsTestServer;
using Kind = AccountError::Kind;

// Requests go to the test server's origin, while the authorization pages named in its answers are
// checked against this one. Keeping the two different shows that the transport does not mix them
// up.
constexpr std::string_view website_origin_text = "https://accounts.example.com";
const std::string request_id(64, 'a');


// The result is a view and owns nothing, so the string must outlive its use. A temporary passed
// directly inside a create() call is fine, because it lives until the end of that full expression.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The extra text goes in just before the closing brace and must start with its own comma. The
// refresh token is fixed to the secret filled with 2, so the access token and token type are what
// the callers vary.
std::string grant_json(std::string_view token_type, std::string_view access, std::string_view extra = "") {
  return std::string(R"({"accountId":")") + std::string(64, 'b') + R"(","deviceId":")" + std::string(32, 'c') +
         R"(","accessToken":")" + std::string(access) + R"(","refreshToken":")" +
         std::string(testing::test_secret(2).expose()) + R"(","tokenType":")" + std::string(token_type) +
         R"(","expiresIn":900,"refreshExpiresIn":2592000)" + std::string(extra) + "}";
}

// The quotes in the device name test JSON escaping. The three secrets are filled with 7, 8 and 9,
// so that a value sent under the wrong key would change the body.
AccountLoginRequest browser_login_request() {
  AccountLoginRequest request;
  request.mode = AccountLoginMode::Browser;
  request.installation_key = testing::test_secret(7);
  request.metadata = {"Dev \"laptop\"", "linux", "en"};
  request.code_challenge = testing::test_secret(8);
  request.redirect_uri = "http://127.0.0.1:4321/callback";
  request.state = testing::test_secret(9);
  return request;
}

// The server is declared before the transport because make() reads its origin and certificate
// while the members are being initialised.
struct TransportFixture : ::testing::Test {
  HttpsTestServer server;
  std::shared_ptr<HttpAccountTransport> transport = make();

  std::shared_ptr<HttpAccountTransport> make(CredentialClientTimeouts timeouts = {}) {
    auto made = HttpAccountTransport::create(server.origin(), website_origin_text, bytes_of(server.ca_pem()), timeouts);
    EXPECT_TRUE(made.has_value());
    return made.value_or(nullptr);
  }
};

TEST(AccountTransportOrigins, AcceptOnlyBareHttpsOrigins) {
  struct Case {
    std::string origin;
    std::optional<std::string> served_as;  // nothing: refused
  };
  // An origin may have a trailing slash and a port, and is stored in one form: the slash goes, and
  // so does port 443, the default for https, while 8443 stays. A path, query, fragment, user name
  // or other scheme is refused instead of being cut off.
  for (const Case& c : std::vector<Case>{
           {"https://accounts.example.com", "https://accounts.example.com"},
           {"https://accounts.example.com/", "https://accounts.example.com"},
           {"https://accounts.example.com:8443", "https://accounts.example.com:8443"},
           {"https://accounts.example.com:443/", "https://accounts.example.com"},
           {"https://accounts.example.com/api", std::nullopt},
           {"https://accounts.example.com/?region=eu", std::nullopt},
           {"https://accounts.example.com/#top", std::nullopt},
           {"https://user@accounts.example.com/", std::nullopt},
           {"https://user:pw@accounts.example.com/", std::nullopt},
           {"http://accounts.example.com/", std::nullopt},
           {"https://", std::nullopt},
           {"accounts.example.com", std::nullopt},
       }) {
    SCOPED_TRACE(c.origin);
    auto transport = HttpAccountTransport::create(c.origin, website_origin_text, std::nullopt);
    if (c.served_as) {
      ASSERT_TRUE(transport.has_value());
      EXPECT_EQ((*transport)->service_origin(), *c.served_as);
    } else {
      ASSERT_FALSE(transport.has_value());
      EXPECT_EQ(transport.error(), Kind::InvalidResponse);
    }
    // The same cases run again with the origin in the second position, so the website origin
    // follows the same rule as the service origin.
    auto as_website = HttpAccountTransport::create(website_origin_text, c.origin, std::nullopt);
    EXPECT_EQ(as_website.has_value(), c.served_as.has_value());
  }
}

TEST(AccountTransportOrigins, WebsiteAccountPageIsPerLanguage) {
  auto transport = HttpAccountTransport::create("https://api.example.com", "https://www.example.com:8443", std::nullopt);
  ASSERT_TRUE(transport.has_value());
  // The page is built from the website origin, port included, and not from the service origin
  // given first.
  EXPECT_EQ((*transport)->website_account_uri("en"), "https://www.example.com:8443/en/account/");
  EXPECT_EQ((*transport)->website_account_uri("zh-CN"), "https://www.example.com:8443/zh-CN/account/");
  // Language tags are compared exactly, including case, and an unknown one is an error with no
  // fallback. As the tag becomes part of the path, "../en" would otherwise change where the
  // address leads.
  for (std::string language : {"fr", "EN", "zh-cn", "", "../en"}) {
    EXPECT_EQ((*transport)->website_account_uri(language), std::unexpected(Kind::InvalidLoginRequest)) << language;
  }
}

TEST_F(TransportFixture, StartSendsTheRequestInOrderAndChecksThePage) {
  // The expected page is the website origin, the request's language, a fixed path and the request
  // id. The id here must match requestId in the answer below.
  const std::string page = std::string(website_origin_text) + "/en/account/device/?request=" + request_id;
  // A browser login has no codes to show, so null is accepted for both. The interval is left out
  // and reads as 0.
  server.enqueue(HttpResponse::json(200, R"({"requestId":")" + request_id + R"(","authorizationUri":")" + page +
                                             R"(","deviceCode":null,"userCode":null,"expiresIn":600})"));
  auto authorization = transport->start(browser_login_request());
  ASSERT_TRUE(authorization.has_value()) << authorization.error().code();
  EXPECT_EQ(authorization->request_id, request_id);
  EXPECT_EQ(authorization->authorization_uri, page);
  EXPECT_EQ(authorization->expires_in, 600u);
  EXPECT_EQ(authorization->interval, 0u);
  EXPECT_FALSE(authorization->device_code.has_value());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/device-auth/start");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // Compares the whole body as text, which fixes the order of the keys as well as the escaped
  // quotes in the device name.
  EXPECT_EQ(requests[0].body, std::string(R"({"mode":"browser","installationKey":")") +
                                  std::string(testing::test_secret(7).expose()) +
                                  R"(","deviceName":"Dev \"laptop\"","platform":"linux","language":"en",)"
                                  R"("codeChallenge":")" + std::string(testing::test_secret(8).expose()) +
                                  R"(","redirectUri":"http://127.0.0.1:4321/callback","state":")" +
                                  std::string(testing::test_secret(9).expose()) + R"("})");
}

TEST_F(TransportFixture, UserCodeStartSendsNoBrowserKeysAndNeedsTheCode) {
  // Only the mode changes; the code challenge, redirect address and state are still set in the
  // request. Their absence from the body below shows that the mode decides which keys are sent.
  AccountLoginRequest request = browser_login_request();
  request.mode = AccountLoginMode::UserCode;
  const std::string page = std::string(website_origin_text) + "/en/account/device/?user_code=WXYZ-1234";
  server.enqueue(HttpResponse::json(200, R"({"requestId":")" + request_id + R"(","authorizationUri":")" + page +
                                             R"(","deviceCode":")" + std::string(testing::test_secret(3).expose()) +
                                             R"(","userCode":"WXYZ-1234","expiresIn":600,"interval":5})"));
  auto authorization = transport->start(request);
  ASSERT_TRUE(authorization.has_value()) << authorization.error().code();
  EXPECT_EQ(authorization->user_code, "WXYZ-1234");
  EXPECT_EQ(authorization->device_code, testing::test_secret(3));
  EXPECT_EQ(authorization->interval, 5u);
  EXPECT_EQ(server.requests().at(0).body, std::string(R"({"mode":"user_code","installationKey":")") +
                                              std::string(testing::test_secret(7).expose()) +
                                              R"(","deviceName":"Dev \"laptop\"","platform":"linux","language":"en"})");

  // This answer lacks the device code, the user code and the interval. A user cannot finish this
  // kind of login without a code to type, so the answer is refused although the page itself is
  // valid.
  server.enqueue(HttpResponse::json(200, R"({"requestId":")" + request_id + R"(","authorizationUri":")" + page +
                                             R"(","expiresIn":600})"));
  // Comparing with std::unexpected checks two things at once: that the call failed, and that it
  // failed with this kind.
  EXPECT_EQ(transport->start(request), std::unexpected(Kind::InvalidResponse));
}

TEST_F(TransportFixture, StartRefusesForeignPagesAndUnknownKeys) {
  // The accepted form of the page, from which most cases differ in a single part. The last case
  // keeps it unchanged and adds an unknown key to the answer, which is refused just like a foreign
  // page.
  const std::string good = std::string(website_origin_text) + "/en/account/device/?request=" + request_id;
  struct Case {
    std::string name;
    std::string page;
    std::string extra;
  };
  for (const Case& c : std::vector<Case>{
           {"another host", "https://evil.example.org/en/account/device/?request=" + request_id, ""},
           {"another port", "https://accounts.example.com:444/en/account/device/?request=" + request_id, ""},
           {"another language", std::string(website_origin_text) + "/zh-CN/account/device/?request=" + request_id, ""},
           {"another path", std::string(website_origin_text) + "/en/account/devices/?request=" + request_id, ""},
           {"another query key", std::string(website_origin_text) + "/en/account/device/?id=" + request_id, ""},
           {"a second pair", good + "&next=https://evil.example.org", ""},
           {"a fragment", good + "#x", ""},
           {"not a URL", "javascript:alert(1)", ""},
           {"an extra key", good, R"(,"message":"hello")"},
       }) {
    SCOPED_TRACE(c.name);
    // The service's answer decides which page the user will be sent to, so its address is compared
    // in full. A matching host alone would let through another path, a second query pair or a
    // fragment.
    server.enqueue(HttpResponse::json(200, R"({"requestId":")" + request_id + R"(","authorizationUri":")" + c.page +
                                               R"(","expiresIn":600)" + c.extra + "}"));
    EXPECT_EQ(transport->start(browser_login_request()), std::unexpected(Kind::InvalidResponse));
  }
}

TEST_F(TransportFixture, GrantsAreReadStrictly) {
  const std::string access(testing::test_secret(1).expose());
  struct Case {
    std::string name;
    std::string body;
    bool accepted;
  };
  // A token has 43 characters: the padded one has 44 and the short one 42, and both are refused.
  // The token type must be "Bearer" in exactly this case. The negative lifetime is made by
  // replacing the first "900" in the text, which is the value of expiresIn.
  for (const Case& c : std::vector<Case>{
           {"valid", grant_json("Bearer", access), true},
           {"token type in lower case", grant_json("bearer", access), false},
           {"padded token", grant_json("Bearer", access + "="), false},
           {"short token", grant_json("Bearer", access.substr(1)), false},
           {"extra key", grant_json("Bearer", access, R"(,"scope":"all")"), false},
           {"negative lifetime", grant_json("Bearer", access).replace(grant_json("Bearer", access).find("900"), 3, "-1"), false},
           {"not JSON", "<html></html>", false},
       }) {
    SCOPED_TRACE(c.name);
    server.enqueue(HttpResponse::json(200, c.body));
    auto grant = transport->refresh(testing::test_secret(2));
    if (c.accepted) {
      ASSERT_TRUE(grant.has_value()) << grant.error().code();
      EXPECT_EQ(grant->account_id, std::string(64, 'b'));
      EXPECT_EQ(grant->device_id, std::string(32, 'c'));
      EXPECT_EQ(grant->access_token, testing::test_secret(1));
      EXPECT_EQ(grant->refresh_token, testing::test_secret(2));
      EXPECT_EQ(grant->access_lifetime, 900u);
      EXPECT_EQ(grant->refresh_lifetime, 2'592'000u);
    } else {
      ASSERT_FALSE(grant.has_value());
      EXPECT_EQ(grant.error(), Kind::InvalidResponse);
      // A refused answer may still contain a live access token, so the error message must not
      // repeat any part of the body that holds it.
      EXPECT_EQ(std::string(grant.error().message()).find(access), std::string::npos);
    }
  }
  // Runs over the requests of all the cases. A refused answer does not change what is sent: the
  // refresh token travels in the body, to the same target.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.target, "/device-auth/refresh");
    EXPECT_EQ(request.body, R"({"refreshToken":")" + std::string(testing::test_secret(2).expose()) + R"("})");
  }
}

TEST_F(TransportFixture, ExchangeSendsModeCodeAndVerifier) {
  // Both answers are queued before the first call, one for each exchange.
  server.enqueue(HttpResponse::json(200, grant_json("Bearer", testing::test_secret(1).expose())));
  server.enqueue(HttpResponse::json(200, grant_json("Bearer", testing::test_secret(1).expose())));
  // The browser exchange proves with its verifier that it began the login. The user code exchange
  // has none, and its body leaves the key out entirely instead of sending null.
  account_contracts::AccountExchangeRequest browser{AccountLoginMode::Browser, testing::test_secret(4), testing::test_secret(5)};
  account_contracts::AccountExchangeRequest user_code{AccountLoginMode::UserCode, testing::test_secret(6), std::nullopt};
  ASSERT_TRUE(transport->exchange(browser).has_value());
  ASSERT_TRUE(transport->exchange(user_code).has_value());
  auto requests = server.requests();
  EXPECT_EQ(requests.at(0).target, "/device-auth/exchange");
  EXPECT_EQ(requests.at(0).body, R"({"mode":"browser","code":")" + std::string(testing::test_secret(4).expose()) +
                                     R"(","codeVerifier":")" + std::string(testing::test_secret(5).expose()) + R"("})");
  EXPECT_EQ(requests.at(1).body, R"({"mode":"user_code","code":")" + std::string(testing::test_secret(6).expose()) + R"("})");
}

TEST_F(TransportFixture, RefusalsMapFromTheServiceCode) {
  struct Case {
    std::string name;
    HttpResponse response;
    AccountError expected;
  };
  // The redirect points back to the same server, so following it would leave a recorded request
  // for /elsewhere. The check after the loop would then find a target other than the logout path.
  HttpResponse redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", server.url("/elsewhere")}};
  // The code in the body decides the result, not the status: four answers with status 400 give
  // four different kinds, while LoginRequired comes from both 400 and 401. Extra keys are allowed
  // here, unlike in a grant. A code that is unknown, not text or followed by other text gives
  // ServiceUnavailable.
  for (const Case& c : std::vector<Case>{
           {"401 session rejected", HttpResponse::json(401, R"({"code":"device_session_rejected","message":"x","retry":1})"),
            Kind::LoginRequired},
           {"pending", HttpResponse::json(400, R"({"code":"authorization_pending"})"), Kind::AuthorizationPending},
           {"slow down", HttpResponse::json(400, R"({"code":"slow_down"})"), Kind::AuthorizationSlowDown},
           {"expired", HttpResponse::json(400, R"({"code":"expired_token"})"), Kind::AuthorizationExpired},
           {"denied", HttpResponse::json(403, R"({"code":"access_denied"})"), Kind::AuthorizationDenied},
           {"rate limited", HttpResponse::json(429, R"({"code":"device_authorization_rate_limited"})"), Kind::RateLimited},
           {"rejected", HttpResponse::json(400, R"({"code":"device_authorization_rejected"})"), Kind::LoginRequired},
           {"authentication", HttpResponse::json(401, R"({"code":"authentication_required"})"), Kind::LoginRequired},
           {"membership", HttpResponse::json(403, R"({"code":"active_membership_required"})"), Kind::MembershipRequired},
           {"device limit", HttpResponse::json(409, R"({"code":"membership_device_limit"})"), Kind::DeviceLimit},
           {"sync required", HttpResponse::json(409, R"({"code":"device_sync_required"})"), Kind::SyncRequired},
           {"unknown code", HttpResponse::json(400, R"({"code":"teapot"})"), Kind::ServiceUnavailable},
           {"code not text", HttpResponse::json(400, R"({"code":7})"), Kind::ServiceUnavailable},
           {"500 with HTML", HttpResponse::text(500, "text/html", "<html><body>oops</body></html>"),
            Kind::ServiceUnavailable},
           {"trailing text", HttpResponse::json(401, R"({"code":"authentication_required"} x)"), Kind::ServiceUnavailable},
           {"302 not followed", redirect, Kind::ServiceUnavailable},
       }) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.response);
    EXPECT_EQ(transport->revoke(testing::test_secret(2)), std::unexpected(c.expected));
  }
  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/device-auth/logout");
}

TEST_F(TransportFixture, AnswerBodiesAreCappedAt16384Bytes) {
  // Blanks are not JSON, yet revoke succeeds with them, so a successful answer counts by its
  // status and its size. The limit lies between 16,384 and 16,385 bytes.
  server.enqueue(HttpResponse::json(200, std::string(16'384, ' ')));
  EXPECT_TRUE(transport->revoke(testing::test_secret(2)).has_value());
  server.enqueue(HttpResponse::json(200, std::string(16'385, ' ')));
  EXPECT_EQ(transport->revoke(testing::test_secret(2)), std::unexpected(Kind::InvalidResponse));
  // The 20 characters of the JSON and 16,385 blanks make 16,405 bytes. The size limit comes first:
  // the result is InvalidResponse and not the slow-down error that the code would give.
  server.enqueue(HttpResponse::json(400, R"({"code":"slow_down"})" + std::string(16'385, ' ')));
  EXPECT_EQ(transport->revoke(testing::test_secret(2)), std::unexpected(Kind::InvalidResponse));
}

TEST_F(TransportFixture, ProfileAndSyncAccessCarryTheBearerToken) {
  const std::string profile = R"({"accountId":")" + std::string(64, 'b') + R"(","deviceId":")" + std::string(32, 'c') +
                              R"(","email":"a@example.com","displayName":"A"})";
  // Three answers for three calls: the profile, a complete sync access, and one without
  // verifiedAtUnixMillis.
  server.enqueue(HttpResponse::json(200, profile));
  server.enqueue(HttpResponse::json(200, R"({"state":"ready","deviceLimit":3,"occupiedSeats":1,"verifiedAtUnixMillis":5})"));
  server.enqueue(HttpResponse::json(200, R"({"state":"ready","deviceLimit":3,"occupiedSeats":1})"));

  auto read = transport->profile(testing::test_secret(1));
  ASSERT_TRUE(read.has_value()) << read.error().code();
  EXPECT_EQ(read->email, "a@example.com");
  auto access = transport->acquire_sync(testing::test_secret(1));
  ASSERT_TRUE(access.has_value()) << access.error().code();
  EXPECT_EQ(access->device_limit, 3u);
  EXPECT_EQ(access->verified_at_unix_millis, 5u);
  // The verification time is required, so the third answer is refused even though its state is
  // "ready".
  EXPECT_EQ(transport->acquire_sync(testing::test_secret(1)), std::unexpected(Kind::InvalidResponse));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  // The profile is read with a GET that has a fixed query and an empty body. Sync access is a POST
  // and sends an empty JSON object, not an empty body.
  EXPECT_EQ(requests[0].target, "/device-auth/session?cloud_usage=1");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/device-auth/sync-access");
  EXPECT_EQ(requests[1].body, "{}");
  // The token goes in the header of all three requests, including the one whose answer was
  // refused.
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(testing::test_secret(1).expose()));
  }
}

TEST_F(TransportFixture, AStalledServiceEndsAtTheRequestTimeOut) {
  // A separate client with a limit of 300 milliseconds keeps the test short. The stalled answer
  // ends as ServiceUnavailable and not InvalidResponse, since no complete answer was ever received
  // to be judged.
  auto quick = make({std::chrono::seconds(5), std::chrono::milliseconds(300)});
  server.enqueue(HttpResponse::stalled());
  EXPECT_EQ(quick->revoke(testing::test_secret(2)), std::unexpected(Kind::ServiceUnavailable));
}

TEST_F(TransportFixture, TrustsTheExtraRootOnlyWhenGiven) {
  // A handler answers any number of requests alike. The failures below can then come only from the
  // certificate check and not from a queue that has run empty.
  server.set_handler([](const testing::HttpRequest&) { return HttpResponse::json(200, "{}"); });
  EXPECT_TRUE(transport->revoke(testing::test_secret(2)).has_value());

  // Creation succeeds without an extra root, because trust is decided only when a connection is
  // made. The call then fails, as the system's roots do not vouch for the test server.
  auto system_roots_only = HttpAccountTransport::create(server.origin(), website_origin_text, std::nullopt);
  ASSERT_TRUE(system_roots_only.has_value());
  EXPECT_EQ((*system_roots_only)->revoke(testing::test_secret(2)), std::unexpected(Kind::ServiceUnavailable));

  // A valid root is not enough; it has to be the one behind the server's certificate. The second
  // server exists only to supply a root that does not match.
  HttpsTestServer other;
  auto other_root = HttpAccountTransport::create(server.origin(), website_origin_text, bytes_of(other.ca_pem()));
  ASSERT_TRUE(other_root.has_value());
  EXPECT_EQ((*other_root)->revoke(testing::test_secret(2)), std::unexpected(Kind::ServiceUnavailable));

  // Bytes that hold no usable certificate are refused at creation, before any connection. Empty
  // bytes count as a bad certificate, whereas nullopt means that no extra root is wanted.
  const std::string not_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(HttpAccountTransport::create(server.origin(), website_origin_text, bytes_of(not_pem)).error(), Kind::InvalidResponse);
  EXPECT_EQ(HttpAccountTransport::create(server.origin(), website_origin_text, bytes_of("")).error(), Kind::InvalidResponse);
}

TEST(NativeAccountEnvironment, GivesFreshValidSecretsAndSteadyClocks) {
  NativeAccountEnvironment environment;
  auto first = environment.random_secret();
  auto second = environment.random_secret();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(first->is_valid());
  // Two calls must give different secrets; a fixed or reused value would fail here.
  EXPECT_NE(*first, *second);
  const std::uint64_t before = environment.monotonic_millis();
  // Allows equality, because both readings can fall within the same millisecond. The clock must
  // only never go backwards.
  EXPECT_LE(before, environment.monotonic_millis());
  // A lower bound and not an exact time: it would catch a clock that counts from system start
  // instead of from the Unix epoch.
  EXPECT_GT(environment.now_seconds(), 1'700'000'000u);
}

}  // namespace
}  // namespace orvane::host_services
