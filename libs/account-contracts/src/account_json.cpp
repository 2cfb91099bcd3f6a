#include "orvane/account-contracts/account_json.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json_fields.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"

namespace orvane::account_contracts {

namespace {

using base::json_fields::Json;
using Ordered = nlohmann::ordered_json;
constexpr std::string_view code = "account_invalid_response";

template <typename T>
using Read = std::expected<T, base::Error>;

// Reads one record's fields in declaration order; the first problem wins.
class Fields {
public:
  Fields(const Json& object) : object_(object) {}

  Read<std::uint64_t> unsigned_number(std::string_view key, std::uint64_t max) {
    ORVANE_TRY(value, base::json_fields::require_field(object_, key, code));
    return base::json_fields::read_unsigned(**value, key, max, code);
  }
  Read<std::uint32_t> u32(std::string_view key) {
    ORVANE_TRY(number, unsigned_number(key, 4'294'967'295ULL));
    return static_cast<std::uint32_t>(*number);
  }
  Read<std::uint64_t> u64(std::string_view key) { return unsigned_number(key, UINT64_MAX); }
  Read<std::string> text(std::string_view key) { return base::json_fields::require_string(object_, key, code); }
  Read<std::optional<std::string>> optional_text(std::string_view key) {
    const Json* value = present(key);
    if (value == nullptr) return std::optional<std::string>{};
    ORVANE_TRY(read, base::json_fields::read_string(*value, key, code));
    return std::optional<std::string>(std::move(*read));
  }
  // Absent or null: nothing.
  const Json* present(std::string_view key) {
    return base::json_fields::present_field(object_, key);
  }
  Read<const Json*> required(std::string_view key) { return base::json_fields::require_field(object_, key, code); }

private:
  const Json& object_;
};

std::expected<void, base::Error> open(const Json& value, std::string_view what,
                                      std::initializer_list<std::string_view> keys) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, what, code));
  return base::json_fields::refuse_unknown_keys(value, keys, code);
}

template <typename Parse>
auto enum_field(const Json& value, std::string_view key, Parse parse, std::initializer_list<std::string_view> texts) {
  return base::json_fields::read_variant(value, key, texts, parse, code);
}

template <typename T, typename Parse>
auto read_text(std::string_view text, Parse parse) -> Read<T> {
  ORVANE_TRY(value, base::strict_json(text));
  return parse(*value);
}

}  // namespace

Ordered to_json(AccountError error) { return error.json_code(); }

Ordered to_json(const AccountMembershipPlan& plan) {
  Ordered object = Ordered::object();
  object["tier"] = to_text(plan.tier);
  object["deviceLimit"] = plan.device_limit;
  object["capacityBytes"] = plan.capacity_bytes;
  object["versionRetentionMonths"] = plan.version_retention_months;
  return object;
}

Ordered to_json(const AccountCloudUsage& usage) {
  Ordered object = Ordered::object();
  object["usedBytes"] = usage.used_bytes;
  object["checkedAtUnixMillis"] = usage.checked_at_unix_millis;
  return object;
}

Ordered to_json(const AccountMembership& membership) {
  Ordered object = Ordered::object();
  if (membership.plan) object["plan"] = to_json(*membership.plan);
  if (membership.cloud_usage) object["cloudUsage"] = to_json(*membership.cloud_usage);
  object["verifiedAtUnixMillis"] = membership.verified_at_unix_millis;
  object["expiresAtUnixMillis"] = membership.expires_at_unix_millis;
  object["cloudDeletionAtUnixMillis"] = membership.cloud_deletion_at_unix_millis;
  if (membership.notice) object["notice"] = to_text(*membership.notice);
  if (membership.automatic_failure) object["automaticFailure"] = to_text(*membership.automatic_failure);
  return object;
}

Ordered to_json(const SyncAccess& access) {
  Ordered object = Ordered::object();
  object["state"] = to_text(access.state);
  object["deviceLimit"] = access.device_limit;
  object["occupiedSeats"] = access.occupied_seats;
  object["verifiedAtUnixMillis"] = access.verified_at_unix_millis;
  return object;
}

Ordered to_json(const AccountProfile& profile) {
  Ordered object = Ordered::object();
  object["accountId"] = profile.account_id;
  object["deviceId"] = profile.device_id;
  object["email"] = profile.email;
  object["displayName"] = profile.display_name;
  if (profile.membership) object["membership"] = to_json(*profile.membership);
  if (profile.membership_error) object["membershipError"] = *profile.membership_error;
  if (profile.sync_access) object["syncAccess"] = to_json(*profile.sync_access);
  if (profile.sync_access_error) object["syncAccessError"] = *profile.sync_access_error;
  return object;
}

Ordered to_json(const AccountSnapshot& snapshot) {
  Ordered object = Ordered::object();
  if (std::holds_alternative<AccountSnapshot::SignedOut>(snapshot.state)) {
    object["state"] = "signed_out";
  } else if (const auto* signed_in = std::get_if<AccountSnapshot::SignedIn>(&snapshot.state)) {
    object["state"] = "signed_in";
    object["profile"] = signed_in->profile ? to_json(*signed_in->profile) : Ordered(nullptr);
    object["accountId"] = signed_in->account_id;
    object["deviceId"] = signed_in->device_id;
  } else {
    object["state"] = "login_required";
    object["code"] = to_json(std::get<AccountSnapshot::LoginRequired>(snapshot.state).code);
  }
  return object;
}

Ordered to_json(const AccountLoginPrompt& prompt) {
  Ordered object = Ordered::object();
  object["mode"] = to_text(prompt.mode);
  object["authorizationUri"] = prompt.authorization_uri;
  object["userCode"] = prompt.user_code ? Ordered(*prompt.user_code) : Ordered(nullptr);
  object["expiresAt"] = prompt.expires_at;
  object["pollInterval"] = prompt.poll_interval;
  return object;
}

Ordered to_json(const AccountLoginStatus& status) {
  Ordered object = Ordered::object();
  if (std::holds_alternative<AccountLoginStatus::Idle>(status.state)) {
    object["state"] = "idle";
  } else if (const auto* starting = std::get_if<AccountLoginStatus::Starting>(&status.state)) {
    object["state"] = "starting";
    object["mode"] = to_text(starting->mode);
    object["cancelRequested"] = starting->cancel_requested;
  } else {
    const auto& waiting = std::get<AccountLoginStatus::Waiting>(status.state);
    object["state"] = "waiting";
    object["prompt"] = to_json(waiting.prompt);
    if (waiting.browser_error) object["browserError"] = to_json(*waiting.browser_error);
    object["cancelRequested"] = waiting.cancel_requested;
  }
  return object;
}

Ordered to_json(const AccountView& view) {
  Ordered object = Ordered::object();
  object["session"] = to_json(view.session);
  object["login"] = to_json(view.login);
  return object;
}

Ordered to_json(const AccountLogoutResult& result) {
  Ordered object = Ordered::object();
  object["serverProblem"] = result.server_problem ? to_json(*result.server_problem) : Ordered(nullptr);
  return object;
}

Read<AccountMembershipPlan> account_membership_plan_from_json(const Json& value) {
  ORVANE_TRY_VOID(open(value, "a membership plan", {"tier", "deviceLimit", "capacityBytes", "versionRetentionMonths"}));
  Fields fields(value);
  ORVANE_TRY(tier_value, fields.required("tier"));
  ORVANE_TRY(tier, enum_field(**tier_value, "tier", membership_tier_from_text, {"basic", "professional"}));
  ORVANE_TRY(device_limit, fields.u32("deviceLimit"));
  ORVANE_TRY(capacity, fields.u64("capacityBytes"));
  ORVANE_TRY(retention, fields.u32("versionRetentionMonths"));
  return AccountMembershipPlan{*tier, *device_limit, *capacity, *retention};
}

Read<AccountCloudUsage> account_cloud_usage_from_json(const Json& value) {
  ORVANE_TRY_VOID(open(value, "a cloud usage", {"usedBytes", "checkedAtUnixMillis"}));
  Fields fields(value);
  ORVANE_TRY(used, fields.u64("usedBytes"));
  ORVANE_TRY(checked, fields.u64("checkedAtUnixMillis"));
  return AccountCloudUsage{*used, *checked};
}

Read<AccountMembership> account_membership_from_json(const Json& value) {
  ORVANE_TRY_VOID(open(value, "a membership",
                       {"plan", "cloudUsage", "verifiedAtUnixMillis", "expiresAtUnixMillis", "cloudDeletionAtUnixMillis",
                        "notice", "automaticFailure"}));
  Fields fields(value);
  AccountMembership membership;
  if (const Json* plan = fields.present("plan")) {
    ORVANE_TRY(read, account_membership_plan_from_json(*plan));
    membership.plan = *read;
  }
  if (const Json* usage = fields.present("cloudUsage")) {
    ORVANE_TRY(read, account_cloud_usage_from_json(*usage));
    membership.cloud_usage = *read;
  }
  ORVANE_TRY(verified, fields.u64("verifiedAtUnixMillis"));
  ORVANE_TRY(expires, fields.u64("expiresAtUnixMillis"));
  ORVANE_TRY(deletion, fields.u64("cloudDeletionAtUnixMillis"));
  membership.verified_at_unix_millis = *verified;
  membership.expires_at_unix_millis = *expires;
  membership.cloud_deletion_at_unix_millis = *deletion;
  if (const Json* notice = fields.present("notice")) {
    ORVANE_TRY(read, enum_field(*notice, "notice", membership_notice_from_text,
                                {"automatic_renewal_due", "membership_ending", "membership_expired",
                                 "cloud_deletion_month", "cloud_deletion_week", "cloud_deletion_day",
                                 "cloud_retention_ended"}));
    membership.notice = *read;
  }
  if (const Json* failure = fields.present("automaticFailure")) {
    ORVANE_TRY(read, enum_field(*failure, "automaticFailure", renewal_failure_from_text,
                                {"identity_unavailable", "account_unavailable", "membership_unavailable",
                                 "mock_payment_failed"}));
    membership.automatic_failure = *read;
  }
  return membership;
}

Read<SyncAccess> sync_access_from_json(const Json& value) {
  ORVANE_TRY_VOID(open(value, "a sync access", {"state", "deviceLimit", "occupiedSeats", "verifiedAtUnixMillis"}));
  Fields fields(value);
  ORVANE_TRY(state_value, fields.required("state"));
  ORVANE_TRY(state, enum_field(**state_value, "state", sync_access_state_from_text,
                               {"ready", "membership_required", "device_limit", "not_enabled"}));
  ORVANE_TRY(device_limit, fields.u32("deviceLimit"));
  ORVANE_TRY(occupied, fields.u32("occupiedSeats"));
  ORVANE_TRY(verified, fields.u64("verifiedAtUnixMillis"));
  return SyncAccess{*state, *device_limit, *occupied, *verified};
}

Read<AccountProfile> account_profile_from_json(const Json& value) {
  ORVANE_TRY_VOID(open(value, "an account profile",
                       {"accountId", "deviceId", "email", "displayName", "membership", "membershipError", "syncAccess",
                        "syncAccessError"}));
  Fields fields(value);
  AccountProfile profile;
  ORVANE_TRY(account_id, fields.text("accountId"));
  ORVANE_TRY(device_id, fields.text("deviceId"));
  ORVANE_TRY(email, fields.text("email"));
  ORVANE_TRY(display_name, fields.text("displayName"));
  profile.account_id = std::move(*account_id);
  profile.device_id = std::move(*device_id);
  profile.email = std::move(*email);
  profile.display_name = std::move(*display_name);
  if (const Json* membership = fields.present("membership")) {
    ORVANE_TRY(read, account_membership_from_json(*membership));
    profile.membership = std::move(*read);
  }
  ORVANE_TRY(membership_error, fields.optional_text("membershipError"));
  profile.membership_error = std::move(*membership_error);
  if (const Json* access = fields.present("syncAccess")) {
    ORVANE_TRY(read, sync_access_from_json(*access));
    profile.sync_access = *read;
  }
  ORVANE_TRY(sync_access_error, fields.optional_text("syncAccessError"));
  profile.sync_access_error = std::move(*sync_access_error);
  return profile;
}

Read<AccountProfile> read_account_profile(std::string_view text) {
  return read_text<AccountProfile>(text, account_profile_from_json);
}

Read<SyncAccess> read_sync_access(std::string_view text) { return read_text<SyncAccess>(text, sync_access_from_json); }

}  // namespace orvane::account_contracts
