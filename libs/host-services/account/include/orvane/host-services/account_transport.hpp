#pragma once
// The account service over HTTPS JSON, and the process's clock and randomness for the account
// feature.
//
// HttpAccountTransport is immutable after it is made and may be shared by every thread; each
// operation makes one blocking request of at most the client's request time-out. Answers are
// read strictly: a start or grant answer with a key it does not list, a token that is not a
// canonical 43-character secret, a token type other than "Bearer", or an authorization page
// other than the website's own device page for this request is "account_invalid_response". A
// refusal of the service maps from its "code"; an unknown code or an error answer that is not
// JSON is "account_service_unavailable".

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/account-contracts/account_environment.hpp"
#include "orvane/account-contracts/account_transport.hpp"
#include "orvane/host-services/credential_client.hpp"
#include "orvane/host-services/url.hpp"

namespace orvane::host_services {

class HttpAccountTransport final : public account_contracts::AccountTransport {
public:
  // Both origins must pass `https_origin`; `extra_root_pem` as for `CredentialClient::create`.
  static std::expected<std::shared_ptr<HttpAccountTransport>, account_contracts::AccountError> create(
      std::string_view service_origin, std::string_view website_origin,
      std::optional<std::span<const std::uint8_t>> extra_root_pem, CredentialClientTimeouts timeouts = {});

  // "https://host" or "https://host:port" (a port other than 443), without a trailing slash.
  std::string service_origin() const;
  // The website's account page for "zh-CN" or "en" ("account_invalid_login_request" otherwise).
  std::expected<std::string, account_contracts::AccountError> website_account_uri(std::string_view language) const;

  std::expected<account_contracts::AccountAuthorization, account_contracts::AccountError> start(
      const account_contracts::AccountLoginRequest& request) override;
  std::expected<account_contracts::AccountTokenGrant, account_contracts::AccountError> exchange(
      const account_contracts::AccountExchangeRequest& request) override;
  std::expected<account_contracts::AccountTokenGrant, account_contracts::AccountError> refresh(
      const account_contracts::AccountSecret& refresh_token) override;
  std::expected<account_contracts::AccountProfile, account_contracts::AccountError> profile(
      const account_contracts::AccountSecret& access_token) override;
  std::expected<account_contracts::SyncAccess, account_contracts::AccountError> acquire_sync(
      const account_contracts::AccountSecret& access_token) override;
  std::expected<void, account_contracts::AccountError> revoke(
      const account_contracts::AccountSecret& refresh_token) override;

  HttpAccountTransport(Url service_origin, Url website_origin, std::shared_ptr<const CredentialClient> client)
      : service_origin_(std::move(service_origin)),
        website_origin_(std::move(website_origin)),
        client_(std::move(client)) {}

private:
  // The answer body of a 2xx answer, or the mapped refusal.
  std::expected<base::SecretBuffer, account_contracts::AccountError> call(std::string_view path,
                                                                          CredentialRequest request) const;

  Url service_origin_;
  Url website_origin_;
  std::shared_ptr<const CredentialClient> client_;
};

// The system clock, a monotonic clock started when the environment is made, and getentropy.
class NativeAccountEnvironment final : public account_contracts::AccountEnvironment {
public:
  NativeAccountEnvironment() : started_(std::chrono::steady_clock::now()) {}

  std::uint64_t now_seconds() override;
  std::uint64_t monotonic_millis() override;
  std::expected<account_contracts::AccountSecret, account_contracts::AccountError> random_secret() override;

private:
  std::chrono::steady_clock::time_point started_;
};

}  // namespace orvane::host_services
