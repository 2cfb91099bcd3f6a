/*
 * Decodes, checks, repairs and trims UTF-8 text held in string views. Decoding goes through
 * next_code_point, which moves the caller's offset only on success, so each caller settles what a
 * bad byte means: validation fails, repair replaces it and trimming stops there. A trimmed view
 * points into the text it was given and must not outlive it.
 */
#include "orvane/base/utf8.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace orvane::base {
namespace {

// The top bit of each of eight bytes. ASCII bytes leave it clear, so a zero AND proves all eight
// are ASCII, whatever the byte order.
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// Copied with memcpy because the text may start at any alignment. The caller makes sure that eight
// bytes remain.
std::uint64_t load_word(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

// False means either the end or malformed bytes; a caller tells them apart by comparing `at` with
// the size.
bool next_code_point(std::string_view text, std::size_t& at, std::uint32_t& code_point) {
  if (at >= text.size()) return false;
  utf8proc_int32_t decoded = 0;
  const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                                   static_cast<utf8proc_ssize_t>(text.size() - at), &decoded);
  if (length <= 0) return false;
  code_point = static_cast<std::uint32_t>(decoded);
  at += static_cast<std::size_t>(length);
  return true;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  std::uint32_t code_point = 0;
  while (at < text.size()) {
    // Eight ASCII bytes at a time: most texts written out are paths, names and hashes.
    if (text.size() - at >= 8 && (load_word(text.data() + at) & high_bits) == 0) {
      at += 8;
    } else if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
    } else if (!next_code_point(text, at, code_point)) {
      return false;
    }
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  std::uint32_t code_point = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    if (next_code_point(text, at, code_point)) {
      out.append(text.substr(start, at - start));
    } else {
      // U+FFFD stands for one byte, not for a whole broken sequence: E2 82 before "A" becomes two
      // marks and then "A". The result can thus outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      ++at;
    }
  }
  return out;
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::uint32_t code_point = 0;
  // `begin` trails `at`, moving only once the decoded code point proved to be white space: for "
  // a" it stops at 1 while `at` reaches 2.
  for (std::size_t at = 0; next_code_point(text, at, code_point) && is_white_space(code_point);) begin = at;
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point, then check that it decodes to exactly there.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t at = start;
    // In "a \x80" the step back lands on the space, which decodes to offset 2 and not 3, so the
    // stray byte ends the trimming.
    if (!next_code_point(text, at, code_point) || at != end || !is_white_space(code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (control_character_at(text, i)) return true;
  return false;
}

}  // namespace orvane::base
