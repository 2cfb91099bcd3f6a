#pragma once
// Clock and randomness of the account feature.

#include <cstdint>
#include <expected>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_secret.hpp"

namespace orvane::account_contracts {

class AccountEnvironment {
public:
  virtual ~AccountEnvironment() = default;

  // Whole seconds since the Unix epoch; 0 when the clock is set before the epoch.
  virtual std::uint64_t now_seconds() = 0;
  // Milliseconds on a monotonic clock since the environment was created; saturates.
  virtual std::uint64_t monotonic_millis() = 0;
  // 32 bytes from the secure random source, encoded so that `is_valid` holds (the raw bytes are
  // wiped); "account_credentials_unavailable" when the random source fails.
  virtual std::expected<AccountSecret, AccountError> random_secret() = 0;
};

}  // namespace orvane::account_contracts
