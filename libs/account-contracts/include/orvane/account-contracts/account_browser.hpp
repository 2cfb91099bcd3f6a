#pragma once
// The two halves of a browser login: opening the authorization page, and receiving the
// redirect on a loopback address.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_secret.hpp"

namespace orvane::account_contracts {

// Time limits above this count as this many seconds.
inline constexpr std::uint64_t max_browser_callback_seconds = 600;

class AccountBrowserCallback {
public:
  virtual ~AccountBrowserCallback() = default;

  // The loopback redirect URI that the login request names.
  virtual std::string redirect_uri() = 0;
  // Waits for the redirect carrying `expected_state` and returns its authorization code.
  // "account_login_cancelled" as soon as `cancellation` is set, also before waiting starts.
  virtual std::expected<AccountSecret, AccountError> receive(const AccountSecret& expected_state,
                                                             std::uint64_t time_limit_seconds,
                                                             const AccountLoginCancellation& cancellation) = 0;
};

class AccountBrowserOpener {
public:
  virtual ~AccountBrowserOpener() = default;

  // Shows the page in the system browser. A URI that does not parse, is not "https", has no
  // host, or carries a user name, password or fragment is "account_invalid_response" (nothing is
  // opened); a browser that cannot be opened is "account_browser_unavailable".
  virtual std::expected<void, AccountError> open_authorization(std::string_view authorization_uri) = 0;
};

}  // namespace orvane::account_contracts
