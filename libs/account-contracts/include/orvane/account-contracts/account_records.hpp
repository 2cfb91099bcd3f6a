#pragma once
// The user's cloud account as the account service describes it (profile, membership, cloud
// usage, this device's sync access), the account state shown to the user, and the session and
// credential records kept in the credential vault. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_secret.hpp"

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

struct AccountCloudUsage {
  std::uint64_t used_bytes = 0;
  std::uint64_t checked_at_unix_millis = 0;
  // The check time takes part in the comparison, so two readings with equal `used_bytes` taken at
  // different moments are unequal.
  friend bool operator==(const AccountCloudUsage&, const AccountCloudUsage&) = default;
};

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
  // Defined in account_records.cpp, so that the includers of this header do not each build the variant.
  AccountSnapshot(SignedOut v);      // NOLINT: implicit on purpose
  AccountSnapshot(SignedIn v);       // NOLINT
  AccountSnapshot(LoginRequired v);  // NOLINT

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
