#pragma once
// The account failures. A plain enumeration with two fixed spellings per member: the text code
// (what crosses the runtime and the desktop) and the JSON code (used where an error is a field
// of a record). The two differ for every member.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::account_contracts {

class AccountError {
public:
  enum class Kind : std::uint8_t {
    CredentialsUnavailable,
    InstallationInvalid,
    CredentialsInvalid,
    Busy,
    LoginRequired,
    ExchangeInterrupted,
    ServiceUnavailable,
    MembershipRequired,
    DeviceLimit,
    SyncRequired,
    InvalidResponse,
    InvalidLoginRequest,
    AuthorizationPending,
    AuthorizationSlowDown,
    AuthorizationExpired,
    AuthorizationDenied,
    RateLimited,
    LoginCancelled,
    BrowserUnavailable,
  };
  static constexpr std::size_t count = 19;

  constexpr AccountError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose

  constexpr Kind kind() const { return kind_; }
  // The text code, e.g. "account_credentials_unavailable", "device_sync_required".
  std::string_view code() const;
  // The JSON code, e.g. "credentials_unavailable", "sync_required".
  std::string_view json_code() const;
  // An English sentence for people.
  std::string_view message() const;

  // The member whose text code (or JSON code) is the given text.
  static std::optional<AccountError> from_code(std::string_view code);
  static std::optional<AccountError> from_json_code(std::string_view json_code);

  friend constexpr bool operator==(AccountError, AccountError) = default;

private:
  Kind kind_;
};

}  // namespace orvane::account_contracts
