/*
 * Holds the account data as plain values and, for what travels as JSON, pairs each record or
 * enumeration with a constexpr `wire_table` overload. That table ties JSON keys to members, or
 * texts to enumerators, and the generic `base::wire` functions called from account_json.cpp and
 * account_records.cpp work from it. A new member therefore needs both a declaration and a table
 * entry. `AccountSnapshot` has no table because account_json.cpp writes it by hand, and the
 * records that carry secrets have none either. Times come in two units: members ending in
 * `_unix_millis` are milliseconds, while session ends and lifetimes are seconds.
 */
#pragma once
// The user's cloud account as the account service describes it (profile, membership, cloud
// usage, this device's sync access), the account state shown to the user, and the session and
// credential records kept in the credential vault. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/wire_record.hpp"

namespace orvane::account_contracts {

// The order of enumerators is part of the contract: the table below lists only texts and names no
// enumerator, so position alone links the two. Reorder or insert in both places together.
enum class AccountMembershipTier : std::uint8_t { Basic, Professional };
// Position links these to their texts as well: CloudDeletionWeek has the value 4 and so belongs to
// the fifth text, "cloud_deletion_week".
enum class AccountMembershipNotice : std::uint8_t {
  AutomaticRenewalDue,
  MembershipEnding,
  MembershipExpired,
  CloudDeletionMonth,
  CloudDeletionWeek,
  CloudDeletionDay,
  CloudRetentionEnded,
};
// Why the last automatic renewal failed.
enum class AccountRenewalFailure : std::uint8_t {
  IdentityUnavailable,
  AccountUnavailable,
  MembershipUnavailable,
  MockPaymentFailed,
};
enum class SyncAccessState : std::uint8_t { Ready, MembershipRequired, DeviceLimit, NotEnabled };

// The JSON texts ("basic", "automatic_renewal_due", "identity_unavailable", "ready", ...).
constexpr auto wire_table(std::type_identity<AccountMembershipTier>) {
  return base::wire::enumeration<AccountMembershipTier>("AccountMembershipTier", {"basic", "professional"});
}
constexpr auto wire_table(std::type_identity<AccountMembershipNotice>) {
  return base::wire::enumeration<AccountMembershipNotice>(
      "AccountMembershipNotice", {"automatic_renewal_due", "membership_ending", "membership_expired",
                                  "cloud_deletion_month", "cloud_deletion_week", "cloud_deletion_day",
                                  "cloud_retention_ended"});
}
constexpr auto wire_table(std::type_identity<AccountRenewalFailure>) {
  return base::wire::enumeration<AccountRenewalFailure>(
      "AccountRenewalFailure",
      {"identity_unavailable", "account_unavailable", "membership_unavailable", "mock_payment_failed"});
}
constexpr auto wire_table(std::type_identity<SyncAccessState>) {
  return base::wire::enumeration<SyncAccessState>("SyncAccessState",
                                                  {"ready", "membership_required", "device_limit", "not_enabled"});
}
std::string_view to_text(AccountMembershipTier value);
std::string_view to_text(AccountMembershipNotice value);
std::string_view to_text(AccountRenewalFailure value);
std::string_view to_text(SyncAccessState value);
std::optional<AccountMembershipTier> membership_tier_from_text(std::string_view text);
std::optional<AccountMembershipNotice> membership_notice_from_text(std::string_view text);
std::optional<AccountRenewalFailure> renewal_failure_from_text(std::string_view text);
std::optional<SyncAccessState> sync_access_state_from_text(std::string_view text);

struct AccountMembershipPlan {
  AccountMembershipTier tier = AccountMembershipTier::Basic;
  std::uint32_t device_limit = 0;
  std::uint64_t capacity_bytes = 0;
  std::uint32_t version_retention_months = 0;
  friend bool operator==(const AccountMembershipPlan&, const AccountMembershipPlan&) = default;
};
// Keys are spelled out in camelCase independently of the member names, so renaming a member leaves
// the JSON unchanged. A key that is not listed here makes the read fail, which means that a field
// newly sent by the service must be added here before it is accepted.
constexpr auto wire_table(std::type_identity<AccountMembershipPlan>) {
  using R = AccountMembershipPlan;
  using base::wire::field;
  return base::wire::record<R>("AccountMembershipPlan", field("tier", &R::tier),
                               field("deviceLimit", &R::device_limit), field("capacityBytes", &R::capacity_bytes),
                               field("versionRetentionMonths", &R::version_retention_months))
      .described("a membership plan")
      .refusing_unknown_keys();
}

struct AccountCloudUsage {
  std::uint64_t used_bytes = 0;
  std::uint64_t checked_at_unix_millis = 0;
  // The check time takes part in the comparison, so two readings with equal `used_bytes` taken at
  // different moments are unequal.
  friend bool operator==(const AccountCloudUsage&, const AccountCloudUsage&) = default;
};
constexpr auto wire_table(std::type_identity<AccountCloudUsage>) {
  using R = AccountCloudUsage;
  using base::wire::field;
  return base::wire::record<R>("AccountCloudUsage", field("usedBytes", &R::used_bytes),
                               field("checkedAtUnixMillis", &R::checked_at_unix_millis))
      .described("a cloud usage")
      .refusing_unknown_keys();
}

struct AccountMembership {
  // A membership may come without a plan, so test this before using the limits; an absent key and
  // a null both read as empty.
  std::optional<AccountMembershipPlan> plan;
  std::optional<AccountCloudUsage> cloud_usage;
  // Milliseconds since the epoch, unlike the seconds in `AccountSession`: 1'700'000'000'000 here
  // is the same moment as 1'700'000'000 there. Convert before comparing the two.
  std::uint64_t verified_at_unix_millis = 0;
  std::uint64_t expires_at_unix_millis = 0;
  std::uint64_t cloud_deletion_at_unix_millis = 0;
  std::optional<AccountMembershipNotice> notice;
  std::optional<AccountRenewalFailure> automatic_failure;
  friend bool operator==(const AccountMembership&, const AccountMembership&) = default;
};
// The four fields marked `omitted` are exactly the `std::optional` members; the three timestamps
// are required keys. Keep the marker and the member type in step when changing a field.
constexpr auto wire_table(std::type_identity<AccountMembership>) {
  using R = AccountMembership;
  using base::wire::field;
  using base::wire::omitted;
  return base::wire::record<R>("AccountMembership", field("plan", &R::plan, omitted),
                               field("cloudUsage", &R::cloud_usage, omitted),
                               field("verifiedAtUnixMillis", &R::verified_at_unix_millis),
                               field("expiresAtUnixMillis", &R::expires_at_unix_millis),
                               field("cloudDeletionAtUnixMillis", &R::cloud_deletion_at_unix_millis),
                               field("notice", &R::notice, omitted),
                               field("automaticFailure", &R::automatic_failure, omitted))
      .described("a membership")
      .refusing_unknown_keys();
}

// This device's right to use cloud sync.
struct SyncAccess {
  // Ready is the enumerator with value zero, so this explicit default matters: a record that
  // nobody has filled in says NotEnabled and does not grant sync.
  SyncAccessState state = SyncAccessState::NotEnabled;
  std::uint32_t device_limit = 0;
  std::uint32_t occupied_seats = 0;
  std::uint64_t verified_at_unix_millis = 0;
  friend bool operator==(const SyncAccess&, const SyncAccess&) = default;
};
constexpr auto wire_table(std::type_identity<SyncAccess>) {
  using R = SyncAccess;
  using base::wire::field;
  return base::wire::record<R>("SyncAccess", field("state", &R::state), field("deviceLimit", &R::device_limit),
                               field("occupiedSeats", &R::occupied_seats),
                               field("verifiedAtUnixMillis", &R::verified_at_unix_millis))
      .described("a sync access")
      .refusing_unknown_keys();
}

struct AccountProfile {
  std::string account_id;
  std::string device_id;
  std::string email;
  std::string display_name;
  std::optional<AccountMembership> membership;
  // Kept as free text rather than as an `AccountError`, so a text that matches no known error does
  // not make the whole profile unreadable. The same holds for `sync_access_error`.
  std::optional<std::string> membership_error;
  std::optional<SyncAccess> sync_access;
  std::optional<std::string> sync_access_error;
  friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};
// The nested membership and sync access are described by their own tables, so the refusal of
// unknown keys applies at those levels too.
constexpr auto wire_table(std::type_identity<AccountProfile>) {
  using R = AccountProfile;
  using base::wire::field;
  using base::wire::omitted;
  return base::wire::record<R>("AccountProfile", field("accountId", &R::account_id),
                               field("deviceId", &R::device_id), field("email", &R::email),
                               field("displayName", &R::display_name), field("membership", &R::membership, omitted),
                               field("membershipError", &R::membership_error, omitted),
                               field("syncAccess", &R::sync_access, omitted),
                               field("syncAccessError", &R::sync_access_error, omitted))
      .described("an account profile")
      .refusing_unknown_keys();
}

// The account state for the user interface ("signed_out", "signed_in", "login_required").
struct AccountSnapshot {
  struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
  };
  struct SignedIn {
    std::optional<AccountProfile> profile;  // absent while no profile is known
    // Both ids are repeated outside the profile so that they are available while `profile` is
    // empty.
    std::string account_id;
    std::string device_id;
    friend bool operator==(const SignedIn&, const SignedIn&) = default;
  };
  struct LoginRequired {
    AccountError code;  // why a new sign-in is needed
    friend bool operator==(const LoginRequired&, const LoginRequired&) = default;
  };

  // SignedOut must stay first, because a default-constructed variant holds its first alternative
  // and a new snapshot thus starts signed out. LoginRequired could not take that place:
  // `AccountError` has no default constructor.
  std::variant<SignedOut, SignedIn, LoginRequired> state;

  AccountSnapshot() = default;
  AccountSnapshot(SignedOut v) : state(v) {}                // NOLINT: implicit on purpose
  AccountSnapshot(SignedIn v) : state(std::move(v)) {}      // NOLINT
  AccountSnapshot(LoginRequired v) : state(v) {}            // NOLINT

  friend bool operator==(const AccountSnapshot&, const AccountSnapshot&) = default;
};

// The signed-in session kept in the credential vault. Validity ends are seconds since the epoch.
struct AccountSession {
  std::string account_id;
  std::string device_id;
  AccountSecret access_token;
  AccountSecret refresh_token;
  // Both ends default to zero, so a session that was never given any is not usable at any time.
  std::uint64_t access_valid_until = 0;
  std::uint64_t refresh_valid_until = 0;
  std::optional<AccountProfile> profile;

  // Usable while `now_seconds` is before both validity ends.
  bool is_usable(std::uint64_t now_seconds) const {
    // The ends are exclusive, and the earlier one decides. With ends 1000 and 5000 the session is
    // usable at 999 but not at 1000, even though the refresh token is still valid then.
    return now_seconds < access_valid_until && now_seconds < refresh_valid_until;
  }

  friend bool operator==(const AccountSession&, const AccountSession&) = default;
};

// What the account service grants at a token exchange or refresh; lifetimes in seconds.
struct AccountTokenGrant {
  std::string account_id;
  std::string device_id;
  AccountSecret access_token;
  AccountSecret refresh_token;
  // A duration, not a moment: it has to be added to the current time before it can serve as
  // `access_valid_until`. The refresh lifetime relates to `refresh_valid_until` in the same way.
  std::uint64_t access_lifetime = 0;
  std::uint64_t refresh_lifetime = 0;
  friend bool operator==(const AccountTokenGrant&, const AccountTokenGrant&) = default;
};

// Upper bounds in seconds: 900 is 15 minutes, and 2'592'000 is 30 times 86'400, or 30 days.
inline constexpr std::uint64_t max_access_lifetime_seconds = 900;
inline constexpr std::uint64_t max_refresh_lifetime_seconds = 2'592'000;

// The content of the credential vault.
struct AccountCredentials {
  // Stored beside the session, not inside it, so resetting `session` leaves the installation key
  // in place.
  AccountSecret installation_key;
  std::optional<AccountSession> session;
  bool exchange_pending = false;
  bool reauthentication_required = false;
  friend bool operator==(const AccountCredentials&, const AccountCredentials&) = default;
};

// What the cloud sync engine holds for one operation.
struct AccountAccess {
  std::string account_id;
  std::string device_id;
  // Only the access token is included. Without a refresh token or validity ends, the holder can
  // neither renew the access nor tell from this record when it runs out.
  AccountSecret access_token;
  friend bool operator==(const AccountAccess&, const AccountAccess&) = default;
};

}  // namespace orvane::account_contracts
