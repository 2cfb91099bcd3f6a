#pragma once
// The HTTPS client of the account and sync services: blocking requests that carry credentials
// (a JSON body, a bearer token) and read a small answer into memory that is wiped when dropped.
//
// What callers may rely on: https only; server certificates are checked against the system's
// roots, plus the optional extra roots given as PEM (added to them, never in their place); a
// redirect is never followed (a 3xx is an answer like any other); nothing is retried; an answer
// always comes with its status and a body of at most 16,384 bytes. Failures are
// "account_service_unavailable" (no connection, TLS, time-out) and "account_invalid_response"
// (a body over the cap) only. A client is immutable and may be shared by every thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/secret_buffer.hpp"
#include "orvane/host-services/url.hpp"

namespace orvane::host_services {

inline constexpr std::size_t max_credential_response_bytes = 16'384;

struct CredentialClientTimeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(10);
  // The whole request, reading the answer included.
  std::chrono::milliseconds request = std::chrono::seconds(20);
};

// An origin the client may be pointed at: "https", a host, an optional port, no user name or
// password, path "/" (a missing trailing slash reads as "/"), no query, no fragment. Anything
// else is "account_invalid_response".
std::expected<Url, account_contracts::AccountError> https_origin(std::string_view text);

struct CredentialRequest {
  std::string_view method = "GET";
  // Sent with Content-Type "application/json" when present.
  std::optional<base::SecretBuffer> json_body;
  // Sent as "Authorization: Bearer <token>" when present.
  std::optional<account_contracts::AccountSecret> bearer;
};

struct CredentialResponse {
  long status = 0;
  base::SecretBuffer body;
};

class CredentialClient {
public:
  // `extra_root_pem`: certificates trusted in addition to the system's. PEM holding no readable
  // certificate is "account_invalid_response"; a client that cannot be built (a TLS library
  // without the needed support) is "account_service_unavailable".
  static std::expected<std::shared_ptr<const CredentialClient>, account_contracts::AccountError> create(
      std::optional<std::span<const std::uint8_t>> extra_root_pem, CredentialClientTimeouts timeouts = {});

  std::expected<CredentialResponse, account_contracts::AccountError> send(const Url& url,
                                                                          const CredentialRequest& request) const;

  struct State;
  explicit CredentialClient(std::shared_ptr<const State> state) : state_(std::move(state)) {}

private:
  std::shared_ptr<const State> state_;
};

}  // namespace orvane::host_services
