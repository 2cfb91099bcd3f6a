/*
 * Translates the preference enumerations to and from their fixed texts and turns a stored record
 * into the complete set of values the interface sees. Parsing searches through the writing
 * functions, so each spelling exists in one place only. Nothing here reports an error: unknown
 * text comes back absent, and an absent override becomes its default.
 */
#include "orvane/settings-contracts/preferences.hpp"

namespace orvane::settings_contracts {

// The switch has no default branch, so compilers can warn about an enumerator left out; the last
// return serves only values outside the enumeration. The view points at a literal and stays valid.
std::string_view to_text(Theme theme) {
  switch (theme) {
    case Theme::System: return "system";
    case Theme::Light: return "light";
    case Theme::Dark: return "dark";
  }
  return "system";
}

std::string_view to_text(Language language) {
  switch (language) {
    case Language::System: return "system";
    case Language::ZhCn: return "zh-CN";
    case Language::En: return "en";
  }
  return "system";
}

std::string_view to_text(AnalyticsConsent consent) {
  switch (consent) {
    case AnalyticsConsent::Undecided: return "undecided";
    case AnalyticsConsent::Granted: return "granted";
    case AnalyticsConsent::Denied: return "denied";
  }
  return "undecided";
}

// A new enumerator must be added to this list as well as to `to_text`, or its text is written but
// never read back.
std::optional<Theme> theme_from_text(std::string_view text) {
  for (Theme theme : {Theme::System, Theme::Light, Theme::Dark}) {
    if (to_text(theme) == text) return theme;
  }
  return std::nullopt;
}

// Case counts: "zh-CN" is found, "zh-cn" is absent.
std::optional<Language> language_from_text(std::string_view text) {
  for (Language language : {Language::System, Language::ZhCn, Language::En}) {
    if (to_text(language) == text) return language;
  }
  return std::nullopt;
}

std::optional<AnalyticsConsent> analytics_consent_from_text(std::string_view text) {
  for (AnalyticsConsent consent :
       {AnalyticsConsent::Undecided, AnalyticsConsent::Granted, AnalyticsConsent::Denied}) {
    if (to_text(consent) == text) return consent;
  }
  return std::nullopt;
}

// The defaults for theme, language, the switches and consent are repeated here and in the
// initialisers of `Preferences`; change both together. The two skill id sets have no field in the
// result and are dropped.
Preferences StoredPreferences::effective() const {
  Preferences preferences;
  preferences.revision = revision;
  preferences.theme = overrides.theme.value_or(Theme::System);
  preferences.language = overrides.language.value_or(Language::System);
  preferences.show_tray = overrides.show_tray.value_or(true);
  preferences.keep_running = overrides.keep_running.value_or(true);
  preferences.hide_on_login = overrides.hide_on_login.value_or(false);
  preferences.analytics_consent = overrides.analytics_consent.value_or(AnalyticsConsent::Undecided);
  preferences.source_scan_concurrency =
      overrides.source_scan_concurrency.value_or(default_source_scan_concurrency);
  // Three states become two: an absent override and an explicit null both end as an empty id, so
  // the overrides cannot be rebuilt from the result.
  if (overrides.default_invocation_agent_id) {
    preferences.default_invocation_agent_id = *overrides.default_invocation_agent_id;
  }
  if (overrides.agent_invocation_arguments) {
    preferences.agent_invocation_arguments = *overrides.agent_invocation_arguments;
  }
  preferences.agent_invocation_concurrency =
      overrides.agent_invocation_concurrency.value_or(default_agent_invocation_concurrency);
  return preferences;
}

}  // namespace orvane::settings_contracts
