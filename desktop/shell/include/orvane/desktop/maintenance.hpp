#pragma once
// What the settings page shows of the application (name, version, platform) and the feedback
// link: a prefilled mail to the maker's support address, in the language of the native menus.
// The product identity document and the support address are build settings.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/desktop/api_error.hpp"
#include "orvane/settings-contracts/preferences.hpp"

namespace orvane::desktop::maintenance {

// The build's own values.
struct ProductSettings {
  std::string identity_document;  // JSON: {"maintenance": {"feedback": "mailto:..."}, ...}
  std::string support_mail;       // the only feedback target accepted
  std::string website_origin;     // "https://..." without a trailing slash
  std::string analytics_endpoint; // where consented usage events go; empty: nowhere
};
const ProductSettings& build_settings();

// "zh-CN" or "en": the language the front end resolved for itself.
enum class ResolvedLanguage { Chinese, English };
std::optional<ResolvedLanguage> parse_resolved_language(std::string_view text);
std::string_view to_text(ResolvedLanguage language);

// English menus for "en", Chinese for "zh-CN", the resolved language for "system".
bool menu_in_english(settings_contracts::Language preference, ResolvedLanguage resolved);

// The document's "maintenance"."feedback", or nothing; "maintenance_unavailable" when the
// document cannot be read.
std::expected<std::optional<std::string>, ApiError> feedback_target(std::string_view identity_document);

// The complete mail link, or nothing when `target` is not the support address byte for byte.
std::optional<std::string> feedback_mailto(std::string_view target, std::string_view support_mail, bool english,
                                           std::string_view product_name, std::string_view version,
                                           std::string_view system_name);

// {"platform": "linux", "name", "version", "updateCheckAvailable": true, "links": {"feedback"}}.
std::expected<nlohmann::ordered_json, ApiError> product_information(std::string_view product_name,
                                                                    std::string_view version,
                                                                    std::string_view identity_document);

}  // namespace orvane::desktop::maintenance
