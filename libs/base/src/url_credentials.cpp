#include "orvane/base/url_credentials.hpp"

#include <optional>
#include <utility>

namespace orvane::base {
namespace {

bool is_scheme_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool is_scheme_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where a URL's authority ends: at its path, query or fragment, or where the text around it
// resumes (white space, a quote, a bracket of the text).
bool ends_authority(char c) {
  switch (c) {
    case '/': case '?': case '#': case ' ': case '\t': case '\n': case '\r': case '"': case '\'': case '<':
    case '>': case '`': case '(': case ')': case ',': case ';':
      return true;
    default:
      return false;
  }
}

// The user and password of the next URL from `from` on, as an offset and a length in `text`.
std::optional<std::pair<std::size_t, std::size_t>> next_credentials(std::string_view text, std::size_t& from) {
  for (;;) {
    const std::size_t separator = text.find("://", from);
    if (separator == std::string_view::npos) return std::nullopt;
    const std::size_t start = separator + 3;
    std::size_t scheme = separator;
    while (scheme > 0 && is_scheme_character(text[scheme - 1])) --scheme;
    std::size_t end = start;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    from = end;
    if (scheme == separator || !is_scheme_start(text[scheme])) continue;
    const std::size_t at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) continue;
    return std::pair{start, at};
  }
}

}  // namespace

std::string without_url_credentials(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (auto found = next_credentials(text, from)) {
    const auto [start, length] = *found;
    out.append(text.substr(copied, start - copied));
    out.append(redacted_url_credentials);
    copied = start + length;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace orvane::base
