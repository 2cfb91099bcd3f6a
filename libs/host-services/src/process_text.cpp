/*
 * Turns raw bytes into valid UTF-8 and cuts short excerpts from the result. Decoding comes first,
 * so that trimming and cutting work on well-formed text and a character is not split.
 */
#include "orvane/host-services/process_text.hpp"

namespace orvane::host_services {
namespace {

// Length of the valid UTF-8 sequence starting at `at`, or 0 when it is not valid.
std::size_t valid_sequence(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint8_t lead = bytes[at];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // Narrowing the second byte refuses overlong forms such as E0 80 80; the bounds for F0 and F4
    // likewise keep four-byte forms within U+10000 to U+10FFFF.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  if (bytes[at + 1] < low || bytes[at + 1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((bytes[at + i] & 0xc0) != 0x80) return 0;
  return length;
}

}  // namespace

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = valid_sequence(bytes, at);
    if (length == 0) {
      text += "\xef\xbf\xbd";
      // Skips a single byte so that decoding resumes at the next possible lead. A cut-off E2 82 at
      // the end therefore gives two replacement characters.
      ++at;
      continue;
    }
    text.append(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
  }
  return text;
}

std::string_view trim_whitespace(std::string_view text) {
  constexpr std::string_view whitespace = " \t\n\v\f\r";
  std::size_t first = text.find_first_not_of(whitespace);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(whitespace);
  return text.substr(first, last - first + 1);
}

std::string first_characters(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < characters; ++count) {
    // Steps over the lead byte, then its continuation bytes. A limit of 2 on "aéb" returns "aé",
    // which is three bytes.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

std::string output_excerpt(std::span<const std::uint8_t> bytes, std::size_t characters) {
  // Trimming before cutting keeps leading whitespace from using up the limit. The view into the
  // temporary string stays valid until first_characters() has copied from it.
  return first_characters(trim_whitespace(lossy_utf8(bytes)), characters);
}

}  // namespace orvane::host_services
