/*
 * Talks to the account service in JSON over HTTP and turns its answers into typed values. A
 * service method builds its request, sends it through call, which sorts the answer by status, and
 * decodes the body with strict checks. A refusal by the service is mapped from its code, while a
 * successful answer of the wrong shape becomes InvalidResponse. The sign-in page address is
 * compared with one built here before it is handed on. NativeAccountEnvironment, at the end, is
 * separate from this path and supplies clocks and random secrets.
 */
#include "orvane/host-services/account_transport.hpp"

#include <unistd.h>

#include <array>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/account-contracts/account_json.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "secret_json_writer.hpp"

namespace orvane::host_services {

using account_contracts::AccountAuthorization;
using account_contracts::AccountError;
using account_contracts::AccountLoginMode;
using account_contracts::AccountSecret;
using account_contracts::AccountTokenGrant;
using Kind = AccountError::Kind;

namespace {

namespace fields = base::json_fields;
// Passed to the field readers as their error code. Their errors are replaced by InvalidResponse
// here, so it does not reach a caller.
constexpr std::string_view reader_code = "account_invalid_response";

// Matches the whole text, case included. Different codes may share a kind: three of them lead to
// LoginRequired.
std::optional<AccountError> mapped_service_code(std::string_view code) {
  // The count must follow the number of rows. A larger one would add pairs with empty text, and an
  // empty code would then match.
  static constexpr std::array<std::pair<std::string_view, Kind>, 11> table{{
      {"authorization_pending", Kind::AuthorizationPending},
      {"slow_down", Kind::AuthorizationSlowDown},
      {"expired_token", Kind::AuthorizationExpired},
      {"access_denied", Kind::AuthorizationDenied},
      {"device_authorization_rate_limited", Kind::RateLimited},
      {"device_authorization_rejected", Kind::LoginRequired},
      {"device_session_rejected", Kind::LoginRequired},
      {"authentication_required", Kind::LoginRequired},
      {"active_membership_required", Kind::MembershipRequired},
      {"membership_device_limit", Kind::DeviceLimit},
      {"device_sync_required", Kind::SyncRequired},
  }};
  for (const auto& [text, kind] : table) {
    if (text == code) return AccountError(kind);
  }
  return std::nullopt;
}

// The refusal carried by a non-2xx answer: its "code", other keys ignored.
AccountError problem_error(const base::SecretBuffer& body) {
  // A body that is not strict JSON, not an object or has no text code reads as ServiceUnavailable.
  // An HTML error page from a proxy is therefore not taken for a refusal of the login.
  std::expected<nlohmann::json, base::Error> parsed = base::strict_json(body.view());
  if (!parsed) return Kind::ServiceUnavailable;
  WipedJson problem(std::move(*parsed));
  if (!(*problem).is_object()) return Kind::ServiceUnavailable;
  const nlohmann::json* code = fields::find_field(*problem, "code");
  if (code == nullptr || !code->is_string()) return Kind::ServiceUnavailable;
  // A code the table does not know also ends as ServiceUnavailable.
  return mapped_service_code(code->get_ref<const std::string&>()).value_or(Kind::ServiceUnavailable);
}

// Stricter than problem_error: a key outside the list spoils the whole answer. The list says what
// may be there, not what must; missing members are found by the field readers afterwards.
std::expected<WipedJson, AccountError> answer_object(const base::SecretBuffer& body,
                                                     std::initializer_list<std::string_view> keys) {
  std::expected<nlohmann::json, base::Error> parsed = base::strict_json(body.view());
  if (!parsed) return std::unexpected(Kind::InvalidResponse);
  WipedJson answer(std::move(*parsed));
  if (!fields::require_object(*answer, "answer", reader_code) ||
      !fields::refuse_unknown_keys(*answer, keys, reader_code)) {
    return std::unexpected(Kind::InvalidResponse);
  }
  return answer;
}

// Optional text: absent or null reads as nothing.
std::expected<std::optional<std::string>, AccountError> optional_text(const nlohmann::json& object,
                                                                      std::string_view key) {
  const nlohmann::json* value = fields::present_field(object, key);
  if (value == nullptr) return std::optional<std::string>{};
  // A value of another type is an error, not an absence, so a number sent as userCode is not
  // silently dropped.
  if (!value->is_string()) return std::unexpected(Kind::InvalidResponse);
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::string, AccountError> required_text(const nlohmann::json& object, std::string_view key) {
  std::expected<std::string, base::Error> text = fields::require_string(object, key, reader_code);
  if (!text) return std::unexpected(Kind::InvalidResponse);
  return std::move(*text);
}

// Sets no limit below the full 64-bit range, so a caller that adds such a lifetime to a clock has
// to mind overflow.
std::expected<std::uint64_t, AccountError> required_number(const nlohmann::json& object, std::string_view key) {
  std::expected<const nlohmann::json*, base::Error> value = fields::require_field(object, key, reader_code);
  if (!value) return std::unexpected(Kind::InvalidResponse);
  std::expected<std::uint64_t, base::Error> number =
      fields::read_unsigned(**value, key, std::numeric_limits<std::uint64_t>::max(), reader_code);
  if (!number) return std::unexpected(Kind::InvalidResponse);
  return *number;
}

std::expected<AccountSecret, AccountError> required_secret(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = fields::find_field(object, key);
  if (value == nullptr || !value->is_string()) return std::unexpected(Kind::InvalidResponse);
  // Built straight from the JSON's own string by reference, so no further plain copy is made here,
  // as required_text would do.
  AccountSecret secret(value->get_ref<const std::string&>());
  if (!secret.is_valid()) return std::unexpected(Kind::InvalidResponse);
  return secret;
}

// Shared by exchange and refresh, so both insist on the same seven fields.
std::expected<AccountTokenGrant, AccountError> decode_grant(const base::SecretBuffer& body) {
  ORVANE_TRY(answer, answer_object(body, {"accountId", "deviceId", "accessToken", "refreshToken", "tokenType",
                                          "expiresIn", "refreshExpiresIn"}));
  // The first star unwraps the result and the second reaches the JSON. The reference points into
  // answer, which must stay alive while fields are read.
  const nlohmann::json& object = **answer;
  AccountTokenGrant grant;
  std::expected<std::string, AccountError> account_id = required_text(object, "accountId");
  std::expected<std::string, AccountError> device_id = required_text(object, "deviceId");
  std::expected<std::string, AccountError> token_type = required_text(object, "tokenType");
  std::expected<std::uint64_t, AccountError> expires_in = required_number(object, "expiresIn");
  std::expected<std::uint64_t, AccountError> refresh_expires_in = required_number(object, "refreshExpiresIn");
  std::expected<AccountSecret, AccountError> access = required_secret(object, "accessToken");
  std::expected<AccountSecret, AccountError> refresh = required_secret(object, "refreshToken");
  // The order matters: token_type is dereferenced last, after the earlier tests have shown that it
  // holds a value. "Bearer" must match in case too.
  if (!account_id || !device_id || !token_type || !expires_in || !refresh_expires_in || !access || !refresh ||
      *token_type != "Bearer") {
    return std::unexpected(Kind::InvalidResponse);
  }
  grant.account_id = std::move(*account_id);
  grant.device_id = std::move(*device_id);
  grant.access_token = std::move(*access);
  grant.refresh_token = std::move(*refresh);
  grant.access_lifetime = *expires_in;
  grant.refresh_lifetime = *refresh_expires_in;
  return grant;
}

// Sets no bearer token. acquire_sync adds one afterwards, while start, exchange, refresh and
// revoke carry their secrets in the body.
CredentialRequest post(base::SecretBuffer body) {
  CredentialRequest request;
  request.method = "POST";
  request.json_body = std::move(body);
  return request;
}

// Shared by refresh and revoke, which send the same body to different paths.
base::SecretBuffer refresh_token_body(const AccountSecret& refresh_token) {
  SecretJsonWriter writer;
  writer.begin_object();
  writer.key("refreshToken");
  writer.string(refresh_token.expose());
  writer.end_object();
  return writer.take();
}

}  // namespace

std::expected<std::shared_ptr<HttpAccountTransport>, AccountError> HttpAccountTransport::create(
    std::string_view service_origin, std::string_view website_origin,
    std::optional<std::span<const std::uint8_t>> extra_root_pem, CredentialClientTimeouts timeouts) {
  // Both origins and the client are settled before the object is made, so a failure in one of them
  // returns its error and leaves no half-built transport.
  ORVANE_TRY(service, https_origin(service_origin));
  ORVANE_TRY(website, https_origin(website_origin));
  ORVANE_TRY(client, CredentialClient::create(extra_root_pem, timeouts));
  return std::make_shared<HttpAccountTransport>(std::move(*service), std::move(*website), std::move(*client));
}

std::string HttpAccountTransport::service_origin() const { return service_origin_.origin(); }

std::expected<std::string, AccountError> HttpAccountTransport::website_account_uri(std::string_view language) const {
  // The language becomes a path segment, so nothing but these two values may pass; other text
  // could shape the URL. "en" leads to "en/account/" on the website origin.
  if (language != "zh-CN" && language != "en") return std::unexpected(Kind::InvalidLoginRequest);
  std::expected<Url, base::Error> page = website_origin_.resolve(std::string(language) + "/account/");
  if (!page) return std::unexpected(Kind::InvalidResponse);
  return page->text();
}

// The one way to the service for the methods below. Paths are relative and may bring their own
// query, as the one in profile does.
std::expected<base::SecretBuffer, AccountError> HttpAccountTransport::call(std::string_view path,
                                                                           CredentialRequest request) const {
  std::expected<Url, base::Error> url = service_origin_.resolve(path);
  if (!url) return std::unexpected(Kind::InvalidResponse);
  ORVANE_TRY(response, client_->send(*url, request));
  // Anything outside 200 to 299 is read as a refusal, so a redirect answer that gets this far is
  // an error and not a body to decode.
  if (response->status >= 200 && response->status <= 299) return std::move(response->body);
  return std::unexpected(problem_error(response->body));
}

std::expected<AccountAuthorization, AccountError> HttpAccountTransport::start(
    const account_contracts::AccountLoginRequest& request) {
  // The challenge, redirect address and state are sent in browser mode alone, even if the request
  // holds them in another mode. A missing one is left out rather than written as null.
  const bool browser = request.mode == AccountLoginMode::Browser;
  SecretJsonWriter writer;
  writer.begin_object();
  writer.key("mode");
  writer.string(account_contracts::to_text(request.mode));
  writer.key("installationKey");
  writer.string(request.installation_key.expose());
  writer.key("deviceName");
  writer.string(request.metadata.device_name);
  writer.key("platform");
  writer.string(request.metadata.platform);
  writer.key("language");
  writer.string(request.metadata.language);
  if (browser && request.code_challenge) {
    writer.key("codeChallenge");
    writer.string(request.code_challenge->expose());
  }
  if (browser && request.redirect_uri) {
    writer.key("redirectUri");
    writer.string(*request.redirect_uri);
  }
  if (browser && request.state) {
    writer.key("state");
    writer.string(request.state->expose());
  }
  writer.end_object();
  // The writer gives up its buffer here and is not used again.
  ORVANE_TRY(body, call("device-auth/start", post(writer.take())));

  ORVANE_TRY(answer, answer_object(*body, {"requestId", "authorizationUri", "deviceCode", "userCode", "expiresIn",
                                           "interval"}));
  const nlohmann::json& object = **answer;
  ORVANE_TRY(request_id, required_text(object, "requestId"));
  ORVANE_TRY(authorization_uri, required_text(object, "authorizationUri"));
  // Both codes may be absent in the answer, because which of them is needed depends on the mode.
  // The user code is insisted on further down.
  ORVANE_TRY(device_code, optional_text(object, "deviceCode"));
  ORVANE_TRY(user_code, optional_text(object, "userCode"));
  ORVANE_TRY(expires_in, required_number(object, "expiresIn"));
  // Stays 0 when the service sends no interval or null. A value of the wrong type still refuses
  // the answer.
  std::uint64_t interval = 0;
  if (const nlohmann::json* value = fields::present_field(object, "interval")) {
    std::expected<std::uint64_t, base::Error> number =
        fields::read_unsigned(*value, "interval", std::numeric_limits<std::uint64_t>::max(), reader_code);
    if (!number) return std::unexpected(Kind::InvalidResponse);
    interval = *number;
  }

  // The only page the service may send this device to: the website's device page for this
  // request. Anything else could send the user to another site.
  std::expected<Url, base::Error> expected_page =
      website_origin_.resolve(request.metadata.language + "/account/device/");
  if (!expected_page) return std::unexpected(Kind::InvalidResponse);
  if (browser) {
    // Browser mode ties the page to the request id, other modes to the user code. With language
    // "en" and user code "AB12" the page must be "en/account/device/?user_code=AB12" on the
    // website origin.
    expected_page->append_query_pair("request", *request_id);
  } else {
    // The first star opens the result, the second the optional, so the optional has to be tested
    // before the value is used.
    if (!*user_code) return std::unexpected(Kind::InvalidResponse);
    expected_page->append_query_pair("user_code", **user_code);
  }
  std::expected<Url, base::Error> page = Url::parse(*authorization_uri);
  // Both sides are compared as parsed URLs written out again, so spelling that parsing evens out
  // does not matter. Another host, path or an added query pair does.
  if (!page || page->text() != expected_page->text()) return std::unexpected(Kind::InvalidResponse);

  AccountAuthorization authorization;
  authorization.request_id = std::move(*request_id);
  authorization.authorization_uri = std::move(*authorization_uri);
  // optional_text returned an ordinary string, so it is wiped here once the secret has been built
  // from it. The wipe must stay after that construction.
  if (*device_code) {
    authorization.device_code = AccountSecret(**device_code);
    base::secure_zero(device_code->value().data(), device_code->value().capacity());
  }
  authorization.user_code = std::move(*user_code);
  authorization.expires_in = *expires_in;
  authorization.interval = interval;
  return authorization;
}

// A refusal such as AuthorizationPending leaves through call, before decoding is tried, so a grant
// is returned only for a successful answer that passed decode_grant.
std::expected<AccountTokenGrant, AccountError> HttpAccountTransport::exchange(
    const account_contracts::AccountExchangeRequest& request) {
  SecretJsonWriter writer;
  writer.begin_object();
  writer.key("mode");
  writer.string(account_contracts::to_text(request.mode));
  writer.key("code");
  writer.string(request.code.expose());
  // Without a verifier the key is left out, not sent as null.
  if (request.code_verifier) {
    writer.key("codeVerifier");
    writer.string(request.code_verifier->expose());
  }
  writer.end_object();
  ORVANE_TRY(body, call("device-auth/exchange", post(writer.take())));
  return decode_grant(*body);
}

// The answer must hold a refresh token as well as an access token, so the caller gets a full new
// pair and not just a new access token.
std::expected<AccountTokenGrant, AccountError> HttpAccountTransport::refresh(const AccountSecret& refresh_token) {
  ORVANE_TRY(body, call("device-auth/refresh", post(refresh_token_body(refresh_token))));
  return decode_grant(*body);
}

std::expected<account_contracts::AccountProfile, AccountError> HttpAccountTransport::profile(
    const AccountSecret& access_token) {
  // Sets no body and leaves the method at the default of CredentialRequest; the token goes in as
  // the bearer.
  CredentialRequest request;
  request.bearer = access_token;
  ORVANE_TRY(body, call("device-auth/session?cloud_usage=1", std::move(request)));
  // The body goes to the shared profile reader instead of answer_object, so which keys are
  // accepted is decided there. Its error detail is reduced to InvalidResponse.
  std::expected<account_contracts::AccountProfile, base::Error> profile =
      account_contracts::read_account_profile(body->view());
  if (!profile) return std::unexpected(Kind::InvalidResponse);
  return std::move(*profile);
}

std::expected<account_contracts::SyncAccess, AccountError> HttpAccountTransport::acquire_sync(
    const AccountSecret& access_token) {
  // The call has no parameters, so an empty object serves as the body and the access token alone
  // says who is asking.
  CredentialRequest request = post(base::SecretBuffer(std::string_view("{}")));
  request.bearer = access_token;
  ORVANE_TRY(body, call("device-auth/sync-access", std::move(request)));
  std::expected<account_contracts::SyncAccess, base::Error> access = account_contracts::read_sync_access(body->view());
  if (!access) return std::unexpected(Kind::InvalidResponse);
  return *access;
}

std::expected<void, AccountError> HttpAccountTransport::revoke(const AccountSecret& refresh_token) {
  // A successful status is the whole answer. The returned body is not looked at, so its content
  // cannot make a logout fail.
  ORVANE_TRY(body, call("device-auth/logout", post(refresh_token_body(refresh_token))));
  return {};
}

std::uint64_t NativeAccountEnvironment::now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count. Cast to unsigned, -1 would become
  // 18446744073709551615, a time in the far future, so 0 is returned.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// Counts from started_, so a value means something only beside another from the same object.
// Changes to the wall clock do not affect it.
std::uint64_t NativeAccountEnvironment::monotonic_millis() {
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::expected<AccountSecret, AccountError> NativeAccountEnvironment::random_secret() {
  std::array<std::uint8_t, 32> bytes{};
  // getentropy either fills the whole buffer or fails, so there is no partly random result to
  // handle. It takes at most 256 bytes a call.
  if (::getentropy(bytes.data(), bytes.size()) != 0) {
    return std::unexpected(Kind::CredentialsUnavailable);
  }
  AccountSecret secret = AccountSecret::encode(bytes);
  // The raw bytes are as secret as the encoded text, so they are wiped once it exists.
  base::secure_zero(bytes.data(), bytes.size());
  return secret;
}

}  // namespace orvane::host_services
