/*
 * Translates account errors to and from their fixed texts through one table whose row number is
 * the numeric value of the `Kind`. The accessors index the table directly, while the two lookups
 * scan it and cast the matching row number back to a `Kind`. Both directions therefore depend on
 * the rows following the order of the enumeration.
 */
#include "orvane/account-contracts/account_error.hpp"

#include <array>

namespace orvane::account_contracts {

namespace {

// The views refer to string literals, so what the accessors return stays valid after the
// `AccountError` itself is gone.
struct Spelling {
  std::string_view code;
  std::string_view json_code;
  std::string_view message;
};

// Row order must equal the order of `Kind`: Busy has the value 3 and uses the fourth row. Too many
// rows fail to compile, but a missing one compiles and leaves the last entry blank, so change the
// enumeration, `count` and this table together. JSON codes cannot be derived by cutting a prefix,
// as "account_credentials_invalid" and "invalid_credentials" show.
constexpr std::array<Spelling, AccountError::count> spellings = {{
    {"account_credentials_unavailable", "credentials_unavailable", "the account credentials cannot be read or written"},
    {"account_installation_invalid", "installation_invalid", "the stored installation key is not valid"},
    {"account_credentials_invalid", "invalid_credentials", "the stored account credentials are malformed"},
    {"account_busy", "busy", "another account operation is in progress"},
    {"account_login_required", "login_required", "sign in to continue"},
    {"account_exchange_interrupted", "exchange_interrupted", "the sign-in did not complete"},
    {"account_service_unavailable", "service_unavailable", "the account service is unavailable"},
    {"active_membership_required", "membership_required", "an active membership is required"},
    {"membership_device_limit", "device_limit", "the membership's device limit is reached"},
    {"device_sync_required", "sync_required", "this device needs sync access first"},
    {"account_invalid_response", "invalid_response", "the account service gave an invalid answer"},
    {"account_invalid_login_request", "invalid_login_request", "the login request is not acceptable"},
    {"account_authorization_pending", "authorization_pending", "the device login has not been confirmed yet"},
    {"account_authorization_slow_down", "authorization_slow_down", "the account service asks to poll more slowly"},
    {"account_authorization_expired", "authorization_expired", "the device login expired"},
    {"account_authorization_denied", "authorization_denied", "the device login was denied"},
    {"account_authorization_rate_limited", "rate_limited", "too many login attempts"},
    {"account_login_cancelled", "cancelled", "the login was cancelled"},
    {"account_browser_unavailable", "browser_unavailable", "the browser could not be opened"},
}};

// The index is not range-checked, so `kind` must be a declared enumerator.
const Spelling& spelling(AccountError::Kind kind) { return spellings[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view AccountError::code() const { return spelling(kind_).code; }
std::string_view AccountError::json_code() const { return spelling(kind_).json_code; }
std::string_view AccountError::message() const { return spelling(kind_).message; }

// Matches exactly, including case. "device_sync_required" is found at index 9, which is
// SyncRequired; a JSON code such as "busy" gives no result here.
std::optional<AccountError> AccountError::from_code(std::string_view code) {
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    if (spellings[i].code == code) return AccountError(static_cast<Kind>(i));
  }
  return std::nullopt;
}

std::optional<AccountError> AccountError::from_json_code(std::string_view json_code) {
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    if (spellings[i].json_code == json_code) return AccountError(static_cast<Kind>(i));
  }
  return std::nullopt;
}

}  // namespace orvane::account_contracts
