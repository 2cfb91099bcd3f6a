#include "orvane/host-services/process_text.hpp"

#include "orvane/base/utf8.hpp"

namespace orvane::host_services {
namespace {

// The well-formed sequence starting at `at`, or else the longest prefix of one (at least one
// byte), which is replaced as a whole: the usual practice of substituting maximal subparts.
struct Sequence {
  std::size_t length = 1;
  bool valid = false;
};

Sequence next_sequence(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint8_t lead = bytes[at];
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return {i, false};
    std::uint8_t byte = bytes[at + i];
    if (i == 1 ? (byte < low || byte > high) : (byte & 0xc0) != 0x80) return {i, false};
  }
  return {length, true};
}

}  // namespace

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    Sequence sequence = next_sequence(bytes, at);
    if (sequence.valid)
      text.append(reinterpret_cast<const char*>(bytes.data() + at), sequence.length);
    else
      text += "\xef\xbf\xbd";
    at += sequence.length;
  }
  return text;
}

std::string_view trim_whitespace(std::string_view text) { return base::trim_white_space(text); }

std::string first_characters(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < characters; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

std::string output_excerpt(std::span<const std::uint8_t> bytes, std::size_t characters) {
  return first_characters(trim_whitespace(lossy_utf8(bytes)), characters);
}

}  // namespace orvane::host_services
