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

// Plain ASCII text is its own NFC, NFD and compatibility form and holds no ignorable code point:
// only surrounding white space and upper-case letters change, so the maps are skipped. Paths and
// names are nearly always plain, and a library holds tens of thousands of them.
bool plain_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string_view trim_ascii_white_space(std::string_view text) {
  auto white = [](char c) { return (c >= 0x09 && c <= 0x0d) || c == ' '; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string normalize_name(std::string_view name) {
  if (plain_ascii(name)) return std::string(trim_ascii_white_space(name));
  const std::string valid = detail::to_valid_utf8(name);
  return map(detail::trim_white_space(valid), nfc);
}

std::string name_key(std::string_view name) {
  if (plain_ascii(name)) {
    std::string key(trim_ascii_white_space(name));
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
  }
  return map(map(normalize_name(name), nfd), nfkc_casefold);
}

}  // namespace orvane::content_contracts
