#pragma once
// The user's preferences: what is stored (the overrides the user chose, with a revision that
// counts saved changes) and what the interface is shown (every field filled with its default).
// Plain values; safe to copy between threads.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/settings-contracts/settings_error.hpp"

namespace orvane::settings_contracts {

enum class Theme : std::uint8_t { System, Light, Dark };
enum class Language : std::uint8_t { System, ZhCn, En };
enum class AnalyticsConsent : std::uint8_t { Undecided, Granted, Denied };

// "system" / "light" / "dark"; "system" / "zh-CN" / "en"; "undecided" / "granted" / "denied".
std::string_view to_text(Theme theme);
std::string_view to_text(Language language);
std::string_view to_text(AnalyticsConsent consent);
// Exact texts only; anything else is absent.
std::optional<Theme> theme_from_text(std::string_view text);
std::optional<Language> language_from_text(std::string_view text);
std::optional<AnalyticsConsent> analytics_consent_from_text(std::string_view text);

// One extra command-line argument configured for an agent's tool: a flag (beginning with "-")
// and an optional value passed as the next argument. JSON {"flag":...,"value":...}, "value"
// left out when absent.
struct AgentCliArgument {
  std::string flag;
  std::optional<std::string> value;

  friend bool operator==(const AgentCliArgument&, const AgentCliArgument&) = default;
};

// Agent id -> its extra arguments, keys in byte order.
using AgentInvocationArguments = std::map<std::string, std::vector<AgentCliArgument>>;

inline constexpr std::uint8_t default_source_scan_concurrency = 5;
inline constexpr std::uint8_t default_agent_invocation_concurrency = 5;
// The bounds a change must respect for either concurrency setting (stored values are not re-checked).
inline constexpr std::uint8_t min_concurrency = 1;
inline constexpr std::uint8_t max_concurrency = 5;

// The choices the user has made. An absent field means the default applies.
struct UserOverrides {
  std::set<std::string> hidden_built_in_skill_ids;
  std::set<std::string> seen_builtin_skill_ids;
  std::optional<Theme> theme;
  std::optional<Language> language;
  std::optional<bool> show_tray;
  std::optional<bool> keep_running;
  std::optional<bool> hide_on_login;
  std::optional<AnalyticsConsent> analytics_consent;
  std::optional<std::uint8_t> source_scan_concurrency;
  // Three states: absent (outer empty), null (inner empty), or an agent id.
  std::optional<std::optional<std::string>> default_invocation_agent_id;
  std::optional<AgentInvocationArguments> agent_invocation_arguments;
  std::optional<std::uint8_t> agent_invocation_concurrency;

  friend bool operator==(const UserOverrides&, const UserOverrides&) = default;
};

// Every preference with its default filled in.
struct Preferences {
  std::uint64_t revision = 0;
  Theme theme = Theme::System;
  Language language = Language::System;
  bool show_tray = true;
  bool keep_running = true;
  bool hide_on_login = false;
  AnalyticsConsent analytics_consent = AnalyticsConsent::Undecided;
  std::uint8_t source_scan_concurrency = default_source_scan_concurrency;
  std::optional<std::string> default_invocation_agent_id;
  AgentInvocationArguments agent_invocation_arguments;
  std::uint8_t agent_invocation_concurrency = default_agent_invocation_concurrency;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The record the settings store keeps. A new state database holds revision 0 and no overrides.
struct StoredPreferences {
  UserOverrides overrides;
  std::uint64_t revision = 0;

  // Copies the revision and fills every field from the overrides or its default. Stored values
  // are taken as they are (the concurrency range is checked only when a change is made).
  Preferences effective() const;

  friend bool operator==(const StoredPreferences&, const StoredPreferences&) = default;
};

// What every settings operation returns. Exactly one of `login_enabled` and `login_error` is set.
struct SettingsSnapshot {
  Preferences preferences;
  std::optional<bool> login_enabled;
  std::optional<SettingsError> login_error;

  friend bool operator==(const SettingsSnapshot&, const SettingsSnapshot&) = default;
};

}  // namespace orvane::settings_contracts
