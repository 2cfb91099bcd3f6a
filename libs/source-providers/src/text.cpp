/*
 * Escapes raw bytes for display, lowercases text and compares paths. Paths are compared part by
 * part, not as strings, so "a/bc" does not lie within "a/b".
 */
#include "text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>

namespace orvane::source_providers::detail {

std::string escape_ascii(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // `char` may be signed; without the cast a byte such as 0xc3 would be negative and print with
    // extra leading digits.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          out += c;
        } else {
          // Backslash, "x", two digits and the closing zero fill the five bytes.
          char buffer[5];
          std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
          out += buffer;
        }
    }
  }
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes, left, &code_point);
    if (length <= 0) {  // not UTF-8: keep the byte
      out += static_cast<char>(*bytes);
      ++bytes;
      --left;
      continue;
    }
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(code_point), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
    // Advance by the length read, not the length written, as the two can differ: the Kelvin sign
    // takes three bytes and its lowercase "k" one.
    bytes += length;
    left -= length;
  }
  return out;
}

std::optional<std::vector<std::string_view>> source_relative_parts(std::string_view path) {
  // Refused outright, since a backslash separates folders on some systems and is part of a name on
  // others.
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  return base::parts_below(path);
}

bool path_within(std::string_view path, std::string_view base) {
  const auto path_parts = base::lexical_components(path);
  const auto base_parts = base::lexical_components(base);
  // A path with fewer parts cannot lie below the base, and the loop would read past its end.
  if (path_parts.size() < base_parts.size()) return false;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (path_parts[i] != base_parts[i]) return false;
  }
  return true;
}

bool same_path(std::string_view left, std::string_view right) {
  return base::lexical_components(left) == base::lexical_components(right);
}

}  // namespace orvane::source_providers::detail
