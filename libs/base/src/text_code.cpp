/*
 * Picks a code out of a text: the whole text, or the part before its first colon, so "not_found:
 * no file" gives "not_found"; failing both, the fallback. The result views an argument.
 */
#include "orvane/base/text_code.hpp"

#include <algorithm>

namespace orvane::base {
namespace {

bool is_code(std::string_view text) {
  if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
  return std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

std::string_view text_code(std::string_view text, std::string_view otherwise) {
  if (is_code(text)) return text;
  if (auto colon = text.find(':'); colon != std::string_view::npos && is_code(text.substr(0, colon)))
    return text.substr(0, colon);
  return otherwise;
}

}  // namespace orvane::base
