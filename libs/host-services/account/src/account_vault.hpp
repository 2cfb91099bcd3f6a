#pragma once
// The stored form of the account credentials: compact JSON with every key written (null
// included) in a fixed order, read back strictly and checked.

#include <expected>
#include <string_view>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_records.hpp"
#include "orvane/base/secret_buffer.hpp"

namespace orvane::host_services::vault {

inline constexpr std::uint64_t version = 1;

base::SecretBuffer encode(const account_contracts::AccountCredentials& credentials);
// "account_credentials_invalid" for anything but a valid vault of this version.
std::expected<account_contracts::AccountCredentials, account_contracts::AccountError> decode(std::string_view bytes);

}  // namespace orvane::host_services::vault
