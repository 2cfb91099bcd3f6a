/*
 * Computes the key by which names are compared, so that "  Foo " and "FOO" both give "foo". The
 * name is trimmed, composed, decomposed and finally folded by utf8proc, each step working on the
 * result of the one before.
 */
#include "schema/name_key.hpp"

#include <utf8proc.h>

#include <cstdlib>

namespace orvane::persistence::schema {
namespace {

bool is_white_space(utf8proc_int32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Scans forward only, since UTF-8 is decoded from the front; kept_end marks the end of the last
// character that isn't white space. For " a b " begin is 1 and kept_end is 4, giving "a b".
std::string_view trim(std::string_view text) {
  auto decode = [&](std::size_t at, utf8proc_int32_t& c) {
    return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                            static_cast<utf8proc_ssize_t>(text.size() - at), &c);
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t c = 0;
    const auto length = decode(begin, c);
    if (length <= 0 || !is_white_space(c)) break;
    begin += static_cast<std::size_t>(length);
  }
  std::size_t end = begin;
  std::size_t kept_end = begin;
  while (end < text.size()) {
    utf8proc_int32_t c = 0;
    const auto length = decode(end, c);
    // Undecodable bytes end the scan and everything from there on is kept, trailing spaces
    // included.
    if (length <= 0) {
      kept_end = text.size();
      break;
    }
    end += static_cast<std::size_t>(length);
    if (!is_white_space(c)) kept_end = end;
  }
  return text.substr(begin, kept_end - begin);
}

std::string map(std::string_view text, int options) {
  utf8proc_uint8_t* output = nullptr;
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &output,
                                   static_cast<utf8proc_option_t>(options));
  // Input that utf8proc rejects comes back unchanged, so a name with invalid UTF-8 is still
  // trimmed but not folded.
  if (length < 0) {
    std::free(output);
    return std::string(text);
  }
  std::string result(reinterpret_cast<const char*>(output), static_cast<std::size_t>(length));
  std::free(output);
  return result;
}

}  // namespace

std::string name_key(std::string_view name) {
  const std::string composed = map(trim(name), UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  const std::string decomposed = map(composed, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
  return map(decomposed, UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE | UTF8PROC_IGNORE | UTF8PROC_CASEFOLD);
}

}  // namespace orvane::persistence::schema
