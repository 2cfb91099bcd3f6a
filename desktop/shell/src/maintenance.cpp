/*
 * Supplies product facts and the language choice for the menu, and builds the feedback mail link.
 * build_settings packs the build's constants into a JSON identity document, and feedback_target
 * reads the feedback address back out of such a document. product_information passes that address
 * on, and feedback_mailto makes a link only when the address equals the support address.
 */
#include "orvane/desktop/maintenance.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"

namespace orvane::desktop::maintenance {
namespace {

// Every byte but ASCII letters and digits, as %XX.
std::string percent_encoded(std::string_view text) {
  std::string encoded;
  // The byte must be unsigned, or one above 127 could be sign-extended and print as more than two
  // digits. A space becomes %20, and 【 becomes %E3%80%90 from its three UTF-8 bytes.
  for (const unsigned char byte : text) {
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
    if (plain) {
      encoded.push_back(static_cast<char>(byte));
    } else {
      // Room for the percent sign, two digits and the closing zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      encoded += hex;
    }
  }
  return encoded;
}

}  // namespace

const ProductSettings& build_settings() {
  // Built once on first use, so the returned reference stays valid until the program ends.
  static const ProductSettings settings{
      nlohmann::json{{"displayName", "Orvane"},
                     {"maintenance", {{"feedback", ORVANE_SUPPORT_MAIL}}}}
          .dump(),
      ORVANE_SUPPORT_MAIL, ORVANE_WEBSITE_ORIGIN, ORVANE_ANALYTICS_ENDPOINT};
  return settings;
}

// The match is exact: "en-US" or "zh" gives no language. to_text gives back the same two texts.
std::optional<ResolvedLanguage> parse_resolved_language(std::string_view text) {
  if (text == "zh-CN") return ResolvedLanguage::Chinese;
  if (text == "en") return ResolvedLanguage::English;
  return std::nullopt;
}

std::string_view to_text(ResolvedLanguage language) {
  return language == ResolvedLanguage::English ? "en" : "zh-CN";
}

// An explicit preference wins; the resolved language counts only when the preference is System.
bool menu_in_english(settings_contracts::Language preference, ResolvedLanguage resolved) {
  switch (preference) {
    case settings_contracts::Language::En: return true;
    case settings_contracts::Language::ZhCn: return false;
    case settings_contracts::Language::System: break;
  }
  return resolved == ResolvedLanguage::English;
}

// Three outcomes are kept apart: an error when the document isn't a JSON object, an empty optional
// when the section or a string address is missing, and otherwise the address.
std::expected<std::optional<std::string>, ApiError> feedback_target(std::string_view identity_document) {
  // The false argument turns off exceptions, so bad JSON comes back as a discarded value.
  const auto document = nlohmann::json::parse(identity_document, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return std::unexpected(ApiError::simple("maintenance_unavailable", "the product identity document is not a JSON object"));
  }
  const auto section = document.find("maintenance");
  if (section == document.end() || !section->is_object()) return std::optional<std::string>();
  const auto feedback = section->find("feedback");
  if (feedback == section->end() || !feedback->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(feedback->get<std::string>());
}

std::optional<std::string> feedback_mailto(std::string_view target, std::string_view support_mail, bool english,
                                           std::string_view product_name, std::string_view version,
                                           std::string_view system_name) {
  // The comparison is exact, so a link can't point to an address other than the support address.
  if (target != support_mail) return std::nullopt;
  std::string subject = english ? "[Feedback] " : "【用户反馈】";
  subject += product_name;
  std::string body = english ? "Feedback type: Issue / Suggestion / Other\nDetails:\n\nAdditional context (optional):"
                               "\n\n---\nApp version: "
                             : "反馈类型：问题 / 建议 / 其他\n反馈内容：\n\n补充信息（可选）：\n\n---\n应用版本：";
  body += version;
  body += english ? "\nOperating system: " : "\n操作系统：";
  body += system_name;
  // Both texts are encoded whole, so line breaks turn into %0A and an & in the product name can't
  // start a new mail field. The address itself is added as it is.
  return std::string(target) + "?subject=" + percent_encoded(subject) + "&body=" + percent_encoded(body);
}

std::expected<nlohmann::ordered_json, ApiError> product_information(std::string_view product_name,
                                                                    std::string_view version,
                                                                    std::string_view identity_document) {
  ORVANE_TRY(feedback, feedback_target(identity_document));
  nlohmann::ordered_json links;
  // Without an address the key is still there, holding null.
  links["feedback"] = *feedback ? nlohmann::ordered_json(**feedback) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json information;
  information["platform"] = "linux";
  information["name"] = product_name;
  information["version"] = version;
  information["updateCheckAvailable"] = true;
  information["links"] = std::move(links);
  return information;
}

}  // namespace orvane::desktop::maintenance
