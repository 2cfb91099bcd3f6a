#pragma once
// The records that pass through a device login: the start request and the service's answer, the
// exchange for tokens, what the user must do, the login's progress, and its shared cancel flag.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_records.hpp"
#include "orvane/account-contracts/account_secret.hpp"

namespace orvane::account_contracts {

// "browser": confirmed in the system browser, which redirects to a loopback address.
// "user_code": the user types a code on the website.
enum class AccountLoginMode : std::uint8_t { Browser, UserCode };
std::string_view to_text(AccountLoginMode mode);
std::optional<AccountLoginMode> login_mode_from_text(std::string_view text);

// Device facts sent when a login starts.
struct AccountLoginMetadata {
  std::string device_name;
  std::string platform;
  std::string language;
  friend bool operator==(const AccountLoginMetadata&, const AccountLoginMetadata&) = default;
};

// The start request; the browser fields are absent for user-code logins.
struct AccountLoginRequest {
  AccountLoginMode mode = AccountLoginMode::Browser;
  AccountSecret installation_key;
  AccountLoginMetadata metadata;
  std::optional<AccountSecret> code_challenge;
  std::optional<std::string> redirect_uri;
  std::optional<AccountSecret> state;
  friend bool operator==(const AccountLoginRequest&, const AccountLoginRequest&) = default;
};

// The service's answer to a login start. `expires_in` and `interval` are seconds from now.
struct AccountAuthorization {
  std::string request_id;
  std::string authorization_uri;
  std::optional<AccountSecret> device_code;  // user-code logins
  std::optional<std::string> user_code;      // user-code logins; shown to the user, not a secret
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
  friend bool operator==(const AccountAuthorization&, const AccountAuthorization&) = default;
};

// The authorization code (browser) or device code (user code), and the browser's code verifier.
struct AccountExchangeRequest {
  AccountLoginMode mode = AccountLoginMode::Browser;
  AccountSecret code;
  std::optional<AccountSecret> code_verifier;
  friend bool operator==(const AccountExchangeRequest&, const AccountExchangeRequest&) = default;
};

// What the user must do to finish a login.
struct AccountLoginPrompt {
  AccountLoginMode mode = AccountLoginMode::Browser;
  std::string authorization_uri;
  std::optional<std::string> user_code;
  std::uint64_t expires_at = 0;     // seconds since the epoch
  std::uint64_t poll_interval = 0;  // seconds
  friend bool operator==(const AccountLoginPrompt&, const AccountLoginPrompt&) = default;
};

// The login's progress: "idle", "starting" or "waiting".
struct AccountLoginStatus {
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Starting {
    AccountLoginMode mode = AccountLoginMode::Browser;
    bool cancel_requested = false;
    friend bool operator==(const Starting&, const Starting&) = default;
  };
  struct Waiting {
    AccountLoginPrompt prompt;
    std::optional<AccountError> browser_error;  // met while opening the browser
    bool cancel_requested = false;
    friend bool operator==(const Waiting&, const Waiting&) = default;
  };

  std::variant<Idle, Starting, Waiting> state;

  AccountLoginStatus() = default;
  AccountLoginStatus(Idle v) : state(v) {}               // NOLINT: implicit on purpose
  AccountLoginStatus(Starting v) : state(v) {}           // NOLINT
  AccountLoginStatus(Waiting v) : state(std::move(v)) {} // NOLINT

  friend bool operator==(const AccountLoginStatus&, const AccountLoginStatus&) = default;
};

// A cancel flag shared by everyone taking part in one login; copies share one flag, which is
// never cleared. Safe to use from any thread.
class AccountLoginCancellation {
public:
  AccountLoginCancellation() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true); }
  bool is_cancelled() const { return flag_->load(); }

private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The account view returned to the user interface.
struct AccountView {
  AccountSnapshot session;
  AccountLoginStatus login;
  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// The result of signing out: the error met while telling the account service, if any.
struct AccountLogoutResult {
  std::optional<AccountError> server_problem;
  friend bool operator==(const AccountLogoutResult&, const AccountLogoutResult&) = default;
};

}  // namespace orvane::account_contracts
