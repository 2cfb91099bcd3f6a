#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_records.hpp"

#include <array>

#include "orvane/base/enum_text.hpp"

namespace orvane::account_contracts {

namespace {

constexpr std::array<std::string_view, 2> tier_texts = {"basic", "professional"};
constexpr std::array<std::string_view, 7> notice_texts = {
    "automatic_renewal_due", "membership_ending",  "membership_expired",   "cloud_deletion_month",
    "cloud_deletion_week",   "cloud_deletion_day", "cloud_retention_ended"};
constexpr std::array<std::string_view, 4> renewal_texts = {"identity_unavailable", "account_unavailable",
                                                           "membership_unavailable", "mock_payment_failed"};
constexpr std::array<std::string_view, 4> sync_texts = {"ready", "membership_required", "device_limit",
                                                        "not_enabled"};
constexpr std::array<std::string_view, 2> mode_texts = {"browser", "user_code"};

}  // namespace

std::string_view to_text(AccountMembershipTier value) { return tier_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(AccountMembershipNotice value) { return notice_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(AccountRenewalFailure value) { return renewal_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(SyncAccessState value) { return sync_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(AccountLoginMode mode) { return mode_texts[static_cast<std::size_t>(mode)]; }

std::optional<AccountMembershipTier> membership_tier_from_text(std::string_view text) {
  return base::enum_from_text<AccountMembershipTier>(tier_texts, text);
}
std::optional<AccountMembershipNotice> membership_notice_from_text(std::string_view text) {
  return base::enum_from_text<AccountMembershipNotice>(notice_texts, text);
}
std::optional<AccountRenewalFailure> renewal_failure_from_text(std::string_view text) {
  return base::enum_from_text<AccountRenewalFailure>(renewal_texts, text);
}
std::optional<SyncAccessState> sync_access_state_from_text(std::string_view text) {
  return base::enum_from_text<SyncAccessState>(sync_texts, text);
}
std::optional<AccountLoginMode> login_mode_from_text(std::string_view text) {
  return base::enum_from_text<AccountLoginMode>(mode_texts, text);
}

}  // namespace orvane::account_contracts
