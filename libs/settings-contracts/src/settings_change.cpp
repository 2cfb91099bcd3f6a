#include "orvane/settings-contracts/settings_change.hpp"


namespace orvane::settings_contracts {

namespace {

bool in_concurrency_range(std::uint8_t value) { return value >= min_concurrency && value <= max_concurrency; }

// Unicode White_Space code points (what trimming removes).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when the text is empty or made only of white space. Invalid UTF-8 is never blank.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::expected<UserOverrides, SettingsError> apply_change(const UserOverrides& overrides,
                                                        const SettingsChange& change) {
  UserOverrides next = overrides;
  const auto invalid = std::unexpected(SettingsError::invalid_value());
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
    next.default_invocation_agent_id = c->value;
  } else if (auto c = std::get_if<AgentInvocationArgumentsChange>(&change)) {
    if (is_blank(c->agent_id)) return invalid;
    auto& map = next.agent_invocation_arguments.emplace(overrides.agent_invocation_arguments.value_or(
        AgentInvocationArguments{}));
    if (c->arguments.empty()) {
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
