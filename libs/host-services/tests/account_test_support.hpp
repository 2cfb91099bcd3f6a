#pragma once
// Secrets for the account adapters' tests: canonical 43-character values made from one byte.

#include <array>
#include <cstdint>
#include <string>

#include "orvane/account-contracts/account_secret.hpp"

namespace orvane::host_services::testing {

inline account_contracts::AccountSecret test_secret(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return account_contracts::AccountSecret::encode(bytes);
}

inline std::string test_secret_text(std::uint8_t fill) { return std::string(test_secret(fill).expose()); }

}  // namespace orvane::host_services::testing
