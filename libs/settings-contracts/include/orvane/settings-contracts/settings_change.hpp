#pragma once
// One change the front end asks for: which setting, and its new value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/settings-contracts/preferences.hpp"
#include "orvane/settings-contracts/settings_error.hpp"

namespace orvane::settings_contracts {

struct ThemeChange {
  Theme value;
  friend bool operator==(const ThemeChange&, const ThemeChange&) = default;
};
struct LanguageChange {
  Language value;
  friend bool operator==(const LanguageChange&, const LanguageChange&) = default;
};
struct ShowTrayChange {
  bool value;
  friend bool operator==(const ShowTrayChange&, const ShowTrayChange&) = default;
};
struct KeepRunningChange {
  bool value;
  friend bool operator==(const KeepRunningChange&, const KeepRunningChange&) = default;
};
struct HideOnLoginChange {
  bool value;
  friend bool operator==(const HideOnLoginChange&, const HideOnLoginChange&) = default;
};
struct AnalyticsConsentChange {
  AnalyticsConsent value;
  friend bool operator==(const AnalyticsConsentChange&, const AnalyticsConsentChange&) = default;
};
struct SourceScanConcurrencyChange {
  std::uint8_t value;
  friend bool operator==(const SourceScanConcurrencyChange&, const SourceScanConcurrencyChange&) = default;
};
// A null (or missing) value clears the default agent to null.
struct DefaultInvocationAgentIdChange {
  std::optional<std::string> value;
  friend bool operator==(const DefaultInvocationAgentIdChange&, const DefaultInvocationAgentIdChange&) = default;
};
// Replaces one agent's argument list; an empty list removes the agent's entry.
struct AgentInvocationArgumentsChange {
  std::string agent_id;
  std::vector<AgentCliArgument> arguments;
  friend bool operator==(const AgentInvocationArgumentsChange&, const AgentInvocationArgumentsChange&) = default;
};
struct AgentInvocationConcurrencyChange {
  std::uint8_t value;
  friend bool operator==(const AgentInvocationConcurrencyChange&, const AgentInvocationConcurrencyChange&) = default;
};
// Turns the operating system's login item on or off; never stored.
struct LoginEnabledChange {
  bool value;
  friend bool operator==(const LoginEnabledChange&, const LoginEnabledChange&) = default;
};

using SettingsChange =
    std::variant<ThemeChange, LanguageChange, ShowTrayChange, KeepRunningChange, HideOnLoginChange,
                 AnalyticsConsentChange, SourceScanConcurrencyChange, DefaultInvocationAgentIdChange,
                 AgentInvocationArgumentsChange, AgentInvocationConcurrencyChange, LoginEnabledChange>;

// The overrides after one stored change: the concurrency settings must lie in 1..5 and an
// agent id must not be blank, else "settings_invalid_value". Checking the agent id against the
// known agents and its arguments against the invocation service is the caller's business.
// When the argument map was absent it first becomes empty, so removing from it still counts as
// a change. A login-item change stores nothing: the overrides come back unchanged.
std::expected<UserOverrides, SettingsError> apply_change(const UserOverrides& overrides,
                                                        const SettingsChange& change);

}  // namespace orvane::settings_contracts
