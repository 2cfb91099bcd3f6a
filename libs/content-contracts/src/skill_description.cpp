#include "orvane/content-contracts/skill_description.hpp"

#include <yaml-cpp/yaml.h>

#include "unicode_text.hpp"

namespace orvane::content_contracts {

namespace {

constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";

// The front-matter block: the lines after an opening "---" up to a closing "---" or "...",
// each followed by one line feed. Absent when there is no complete block or it is too large.
std::optional<std::string> front_matter(std::string_view manifest) {
  while (manifest.starts_with(byte_order_mark)) manifest.remove_prefix(byte_order_mark.size());
  std::size_t at = 0;
  const auto next_line = [&]() -> std::optional<std::string_view> {
    if (at >= manifest.size()) return std::nullopt;
    std::size_t end = manifest.find('\n', at);
    if (end == std::string_view::npos) end = manifest.size();
    std::string_view line = manifest.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  const auto opening = next_line();
  if (!opening || detail::trim_white_space(*opening) != "---") return std::nullopt;
  std::string block;
  while (const auto line = next_line()) {
    const std::string_view trimmed = detail::trim_white_space(*line);
    if (trimmed == "---" || trimmed == "...") return block;
    if (block.size() + line->size() + 1 > max_front_matter_bytes) return std::nullopt;
    block.append(*line);
    block += '\n';
  }
  return std::nullopt;
}

bool all_of(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]? ( "." digits | digits ( "." digits? )? ) ( [eE] [-+]? digits )?
bool is_decimal_number(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
  std::string_view exponent = text.substr(mantissa.size());
  const std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) {
    if (!all_of(mantissa, is_digit)) return false;
  } else {
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = mantissa.substr(point + 1);
    if (whole.empty() ? !all_of(fraction, is_digit)
                      : !all_of(whole, is_digit) || (!fraction.empty() && !all_of(fraction, is_digit))) {
      return false;
    }
  }
  if (exponent.empty()) return true;
  exponent.remove_prefix(1);
  if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) exponent.remove_prefix(1);
  return all_of(exponent, is_digit);
}

// Plain scalars that the YAML core schema reads as null, a boolean or a number are not strings.
bool plain_scalar_is_string(std::string_view text) {
  static constexpr std::string_view words[] = {"~",    "null", "Null",  "NULL",  "true",  "True",  "TRUE",
                                               "false", "False", "FALSE", ".inf",  ".Inf",  ".INF",  "-.inf",
                                               "-.Inf", "-.INF", "+.inf", "+.Inf", "+.INF", ".nan",  ".NaN",
                                               ".NAN"};
  if (text.empty()) return false;
  for (std::string_view word : words) {
    if (text == word) return false;
  }
  if (text.starts_with("0o") && all_of(text.substr(2), is_octal)) return false;
  if (text.starts_with("0x") && all_of(text.substr(2), is_hex)) return false;
  return !is_decimal_number(text);
}

bool is_string_scalar(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  const std::string& tag = node.Tag();
  // "!" marks quoted and block scalars, "?" plain ones that the schema resolves.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return true;
  if (tag == "?") return plain_scalar_is_string(node.Scalar());
  return false;
}

std::optional<std::string> description_of(const std::string& block) {
  // yaml-cpp shares the node of an anchor among its aliases (nothing is expanded) and refuses
  // nesting deeper than its depth guard, so the block's size bounds the work.
  const YAML::Node document = YAML::Load(block);
  if (!document.IsMap()) return std::nullopt;
  std::optional<YAML::Node> found;
  for (const auto& entry : document) {
    if (!entry.first.IsScalar() || entry.first.Scalar() != "description") continue;
    if (found) return std::nullopt;  // a repeated key makes the mapping invalid
    found = entry.second;
  }
  if (!found || !is_string_scalar(*found)) return std::nullopt;
  std::string text = found->Scalar();
  if (text.size() > max_skill_description_bytes) return std::nullopt;
  if (base::is_blank(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> parse_skill_description(std::string_view manifest) {
  const std::optional<std::string> block = front_matter(manifest);
  if (!block) return std::nullopt;
  try {
    return description_of(*block);
  } catch (...) {
    // Parse errors, nesting beyond the guard, and anything else the reader throws.
    return std::nullopt;
  }
}

}  // namespace orvane::content_contracts
