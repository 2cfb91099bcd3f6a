/*
 * Computes the overrides that follow from one requested change, without storing anything. The
 * change is matched against each kind in turn, checked where its value has limits, and written
 * into a copy that is returned. A refused change yields only the error, and the caller's overrides
 * stay as they were.
 */
#include "orvane/settings-contracts/settings_change.hpp"

#include "orvane/base/utf8.hpp"

namespace orvane::settings_contracts {

namespace {

// Both ends are included: 1 and 5 pass, 0 and 6 are refused.
bool in_concurrency_range(std::uint8_t value) { return value >= min_concurrency && value <= max_concurrency; }

}  // namespace

std::expected<UserOverrides, SettingsError> apply_change(const UserOverrides& overrides,
                                                        const SettingsChange& change) {
  UserOverrides next = overrides;
  const auto invalid = std::unexpected(SettingsError::invalid_value());
  // The chain has no final else, so a kind added to `SettingsChange` without a branch here returns
  // success with nothing changed.
  if (auto c = std::get_if<ThemeChange>(&change)) {
    next.theme = c->value;
  } else if (auto c = std::get_if<LanguageChange>(&change)) {
    next.language = c->value;
  } else if (auto c = std::get_if<ShowTrayChange>(&change)) {
    next.show_tray = c->value;
  } else if (auto c = std::get_if<KeepRunningChange>(&change)) {
    next.keep_running = c->value;
  } else if (auto c = std::get_if<HideOnLoginChange>(&change)) {
    next.hide_on_login = c->value;
  } else if (auto c = std::get_if<AnalyticsConsentChange>(&change)) {
    next.analytics_consent = c->value;
  } else if (auto c = std::get_if<SourceScanConcurrencyChange>(&change)) {
    if (!in_concurrency_range(c->value)) return invalid;
    next.source_scan_concurrency = c->value;
  } else if (auto c = std::get_if<DefaultInvocationAgentIdChange>(&change)) {
    // A null value still sets the outer optional, which records null as the user's choice rather
    // than as absent.
    next.default_invocation_agent_id = c->value;
  } else if (auto c = std::get_if<AgentInvocationArgumentsChange>(&change)) {
    if (base::is_blank(c->agent_id)) return invalid;
    // With no map stored, an empty list leaves an empty map here, which differs from the absent
    // one.
    auto& map = next.agent_invocation_arguments.emplace(overrides.agent_invocation_arguments.value_or(
        AgentInvocationArguments{}));
    if (c->arguments.empty()) {
      // Erasing an agent without an entry does nothing.
      map.erase(c->agent_id);
    } else {
      map[c->agent_id] = c->arguments;
    }
  } else if (auto c = std::get_if<AgentInvocationConcurrencyChange>(&change)) {
    if (!in_concurrency_range(c->value)) return invalid;
    next.agent_invocation_concurrency = c->value;
  }
  // LoginEnabledChange: the login item is the platform's, nothing is stored.
  return next;
}

}  // namespace orvane::settings_contracts
