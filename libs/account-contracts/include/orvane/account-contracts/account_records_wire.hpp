/*
 * Pairs JSON keys and enumeration texts with members and enumerators at compile time, for the
 * generic base::wire code to write and read from. Every wire_table takes a std::type_identity of
 * its type as a tag, so an unqualified call finds the right overload through that type's namespace
 * without needing a value. The tables nest by member type: a profile leads to the tables of
 * AccountMembership and SyncAccess, and a membership to those of its plan, usage, notice and
 * renewal failure.
 */
#pragma once
// The wire tables of account_records.hpp (wire_record.hpp): only the sources that write or read
// those records as JSON, or make their TypeScript types, include them.

#include <type_traits>

#include "orvane/account-contracts/account_records.hpp"
#include "orvane/base/wire_record.hpp"

namespace orvane::account_contracts {

// The texts name no enumerator, so position alone pairs them: "basic" comes first because Basic is
// 0. Adding or moving an enumerator needs the same change in this list.
constexpr auto wire_table(std::type_identity<AccountMembershipTier>) {
  return base::wire::enumeration<AccountMembershipTier>("AccountMembershipTier", {"basic", "professional"});
}

// Swapping two of these seven texts would still compile, but a MembershipEnding could then go out
// as "membership_expired".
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

constexpr auto wire_table(std::type_identity<AccountMembershipPlan>) {
  using R = AccountMembershipPlan;
  using base::wire::field;
  // The member's type sets the range that can be read: 4294967296 fits the 64-bit capacityBytes
  // but is too large for the 32-bit deviceLimit.
  return base::wire::record<R>("AccountMembershipPlan", field("tier", &R::tier),
                               field("deviceLimit", &R::device_limit), field("capacityBytes", &R::capacity_bytes),
                               field("versionRetentionMonths", &R::version_retention_months))
      .described("a membership plan")
      .refusing_unknown_keys();
}

constexpr auto wire_table(std::type_identity<AccountCloudUsage>) {
  using R = AccountCloudUsage;
  using base::wire::field;
  return base::wire::record<R>("AccountCloudUsage", field("usedBytes", &R::used_bytes),
                               field("checkedAtUnixMillis", &R::checked_at_unix_millis))
      .described("a cloud usage")
      .refusing_unknown_keys();
}

constexpr auto wire_table(std::type_identity<AccountMembership>) {
  using R = AccountMembership;
  using base::wire::field;
  using base::wire::omitted;
  // The four fields marked omitted are the std::optional members. The three times are required, so
  // an answer without expiresAtUnixMillis is refused instead of being read as 0.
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

constexpr auto wire_table(std::type_identity<SyncAccess>) {
  using R = SyncAccess;
  using base::wire::field;
  return base::wire::record<R>("SyncAccess", field("state", &R::state), field("deviceLimit", &R::device_limit),
                               field("occupiedSeats", &R::occupied_seats),
                               field("verifiedAtUnixMillis", &R::verified_at_unix_millis))
      .described("a sync access")
      .refusing_unknown_keys();
}

constexpr auto wire_table(std::type_identity<AccountProfile>) {
  using R = AccountProfile;
  using base::wire::field;
  using base::wire::omitted;
  // Both error fields are plain strings, so a code this program does not know is still read,
  // whereas an unknown notice inside membership is refused. A key that the service adds must be
  // listed here before it arrives, or the profile no longer reads.
  return base::wire::record<R>("AccountProfile", field("accountId", &R::account_id),
                               field("deviceId", &R::device_id), field("email", &R::email),
                               field("displayName", &R::display_name), field("membership", &R::membership, omitted),
                               field("membershipError", &R::membership_error, omitted),
                               field("syncAccess", &R::sync_access, omitted),
                               field("syncAccessError", &R::sync_access_error, omitted))
      .described("an account profile")
      .refusing_unknown_keys();
}

}  // namespace orvane::account_contracts
