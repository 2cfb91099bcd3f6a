#include "orvane/content-contracts/skill_name.hpp"

#include <cstdlib>
#include <memory>

#include <utf8proc.h>

#include "unicode_text.hpp"

namespace orvane::content_contracts {

namespace {

// utf8proc_map over valid UTF-8 (given by length, so NUL bytes are ordinary code points).
std::string map(std::string_view text, utf8proc_option_t options) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                               static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  // Only an allocation failure is left once the input is valid UTF-8; keep the text as it is.
  if (length < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

constexpr auto nfc = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
constexpr auto nfd = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
constexpr auto nfkc_casefold = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE |
                                                              UTF8PROC_IGNORE | UTF8PROC_CASEFOLD);

}  // namespace

std::string normalize_name(std::string_view name) {
  const std::string valid = detail::to_valid_utf8(name);
  return map(detail::trim_white_space(valid), nfc);
}

std::string name_key(std::string_view name) { return map(map(normalize_name(name), nfd), nfkc_casefold); }

}  // namespace orvane::content_contracts
