/*
 * Converts the account enumerations to and from text and builds the snapshot's variant. The four
 * enumerations used in service records take their texts from the wire tables, so these functions
 * and the JSON forms share one spelling. The login mode has no wire table and uses a local array
 * for both directions.
 */
#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_records.hpp"

#include <array>

#include "orvane/account-contracts/account_records_wire.hpp"
#include "orvane/base/enum_text.hpp"

namespace orvane::account_contracts {

namespace {

// Indexed by the enumerator's value, Browser being 0 and UserCode 1. A new mode needs its text at
// the matching position, because to_text uses the value directly as the index.
constexpr std::array<std::string_view, 2> mode_texts = {"browser", "user_code"};

}  // namespace

std::string_view to_text(AccountMembershipTier value) { return base::wire::text(value); }
std::string_view to_text(AccountMembershipNotice value) { return base::wire::text(value); }
std::string_view to_text(AccountRenewalFailure value) { return base::wire::text(value); }
std::string_view to_text(SyncAccessState value) { return base::wire::text(value); }
std::string_view to_text(AccountLoginMode mode) { return mode_texts[static_cast<std::size_t>(mode)]; }

std::optional<AccountMembershipTier> membership_tier_from_text(std::string_view text) {
  return base::wire::from_text<AccountMembershipTier>(text);
}
std::optional<AccountMembershipNotice> membership_notice_from_text(std::string_view text) {
  return base::wire::from_text<AccountMembershipNotice>(text);
}
std::optional<AccountRenewalFailure> renewal_failure_from_text(std::string_view text) {
  return base::wire::from_text<AccountRenewalFailure>(text);
}
std::optional<SyncAccessState> sync_access_state_from_text(std::string_view text) {
  return base::wire::from_text<SyncAccessState>(text);
}
std::optional<AccountLoginMode> login_mode_from_text(std::string_view text) {
  return base::enum_from_text<AccountLoginMode>(mode_texts, text);
}

AccountSnapshot::AccountSnapshot(SignedOut v) : state(v) {}
// Moved because SignedIn can carry a whole profile with its strings; the other two alternatives
// are cheap to copy.
AccountSnapshot::AccountSnapshot(SignedIn v) : state(std::move(v)) {}
AccountSnapshot::AccountSnapshot(LoginRequired v) : state(v) {}

}  // namespace orvane::account_contracts
