#pragma once
// JSON forms of the account records. Writers keep the documented key order (camelCase keys,
// snake_case enumeration texts). The account service's answers are read strictly: no record
// accepts a key it does not list, a repeated key, a missing required key, a wrong type, a
// negative, fractional or too large number, or an unknown enumeration text; an optional field
// may be absent or null. Reader failures are `base::Error` values with the code
// "account_invalid_response" (or "invalid_json" / "metadata_too_large" for text that is not one
// strict JSON document); the message names the key at fault.

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_records.hpp"
#include "orvane/base/error.hpp"

namespace orvane::account_contracts {

// An error as a field of a record: its JSON code.
nlohmann::ordered_json to_json(AccountError error);
nlohmann::ordered_json to_json(const AccountMembershipPlan& plan);
nlohmann::ordered_json to_json(const AccountCloudUsage& usage);
nlohmann::ordered_json to_json(const AccountMembership& membership);
nlohmann::ordered_json to_json(const SyncAccess& access);
nlohmann::ordered_json to_json(const AccountProfile& profile);
nlohmann::ordered_json to_json(const AccountSnapshot& snapshot);
nlohmann::ordered_json to_json(const AccountLoginPrompt& prompt);
nlohmann::ordered_json to_json(const AccountLoginStatus& status);
nlohmann::ordered_json to_json(const AccountView& view);
nlohmann::ordered_json to_json(const AccountLogoutResult& result);

std::expected<AccountProfile, base::Error> read_account_profile(std::string_view text);
std::expected<SyncAccess, base::Error> read_sync_access(std::string_view text);

std::expected<AccountProfile, base::Error> account_profile_from_json(const nlohmann::json& value);
std::expected<AccountMembership, base::Error> account_membership_from_json(const nlohmann::json& value);
std::expected<AccountMembershipPlan, base::Error> account_membership_plan_from_json(const nlohmann::json& value);
std::expected<AccountCloudUsage, base::Error> account_cloud_usage_from_json(const nlohmann::json& value);
std::expected<SyncAccess, base::Error> sync_access_from_json(const nlohmann::json& value);

}  // namespace orvane::account_contracts
