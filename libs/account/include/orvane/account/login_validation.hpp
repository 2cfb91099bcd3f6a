#pragma once
// What a device login accepts: the device facts it sends, the loopback redirect address, the
// service's start answer, and the proof the exchange must present.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_secret.hpp"

namespace orvane::account {

// The platform this build reports in its login metadata.
inline constexpr std::string_view login_platform = "linux";

namespace validation {

// "account_invalid_login_request" unless the device name is trimmed (Unicode White_Space), not
// empty, at most 80 characters and free of control characters, the platform is "windows", "macos"
// or "linux", and the language is "zh-CN" or "en".
std::expected<void, account_contracts::AccountError> metadata(const account_contracts::AccountLoginMetadata& metadata);

// Exactly "http://127.0.0.1:<port>/callback" or "http://[::1]:<port>/callback", the port 1-65535
// in plain decimal without leading zeros.
bool loopback(std::string_view redirect_uri);

// "account_invalid_response" unless the request id has 64 lowercase hex characters, `expires_in` is
// 1-600 and the answer fits the mode: user code logins need a valid device code, a user code
// "XXXX-XXXX" from the unambiguous alphabet and an interval of 5; browser logins have neither code
// and an interval of 0.
std::expected<void, account_contracts::AccountError> authorization(
    const account_contracts::AccountAuthorization& authorization, bool user_code_mode);

}  // namespace validation

// What the browser exchange must present: the redirect address, state and code verifier it started with.
struct BrowserProof {
  std::string redirect_uri;
  account_contracts::AccountSecret state;
  account_contracts::AccountSecret code_verifier;
};

// What a user-code exchange presents: the device code of the start answer.
struct DeviceProof {
  account_contracts::AccountSecret device_code;
};

struct Proof {
  std::variant<BrowserProof, DeviceProof> value;

  // A browser proof from a state, a verifier and a redirect address without a device code; a device
  // proof from a device code alone (a redirect address is then ignored); anything else
  // "account_invalid_response".
  static std::expected<Proof, account_contracts::AccountError> from_authorization(
      const std::optional<account_contracts::AccountSecret>& state,
      const std::optional<account_contracts::AccountSecret>& code_verifier,
      const std::optional<std::string>& redirect_uri,
      const std::optional<account_contracts::AccountSecret>& device_code);
};

}  // namespace orvane::account
