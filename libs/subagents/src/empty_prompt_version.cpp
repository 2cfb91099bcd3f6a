/*
 * Decides whether a subagent without a role prompt is allowed on a tool with a given version text.
 * The first word of that text that parses as a semantic version is compared with the capability's
 * minimum, by precedence and then by build identifiers. A filled prompt or a capability without a
 * minimum passes at once; a detected version that is missing or has no readable word is refused.
 */
#include "orvane/subagents/empty_prompt_version.hpp"

#include <algorithm>
#include <compare>
#include <vector>

#include "orvane/base/semantic_version.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/subagents/subagent_codes.hpp"

namespace orvane::subagents {

namespace {

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0, word_start = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    std::uint32_t c = 0;
    const bool decoded = base::next_code_point(text, at, c);
    // A byte that does not decode stays part of the word and moves the position by one, so
    // malformed text cannot stall the loop.
    if (!decoded) at = start + 1;
    if (decoded && base::is_white_space(c)) {
      if (start > word_start) words.push_back(text.substr(word_start, start - word_start));
      word_start = at;
    }
  }
  if (text.size() > word_start) words.push_back(text.substr(word_start));
  return words;
}

std::optional<base::SemanticVersion> version_of(std::string_view word) {
  // "v1.2.3" becomes "1.2.3". For a word of nothing but "v" the search finds no position, and the
  // minimum caps the removal at the word's length.
  word.remove_prefix(std::min(word.find_first_not_of('v'), word.size()));
  auto version = base::parse_semantic_version(word);
  if (!version) return std::nullopt;
  return std::move(*version);
}

bool is_number(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Build identifiers one by one: numbers numerically and below texts, texts by bytes; a shorter
// list first.
std::strong_ordering build_order(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const std::string_view a = left[i], b = right[i];
    std::strong_ordering order = std::strong_ordering::equal;
    if (is_number(a) && is_number(b)) {
      // With leading zeros gone, the longer number is the larger, so nothing is converted and
      // nothing can overflow: "010" against "9" compares lengths 2 and 1.
      const std::string_view x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
      const std::string_view y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
      order = x.size() != y.size() ? x.size() <=> y.size() : x <=> y;
    } else if (is_number(a) != is_number(b)) {
      order = is_number(a) ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a <=> b;
    }
    if (order != 0) return order;
  }
  return left.size() <=> right.size();
}

}  // namespace

std::expected<void, base::Error> validate_empty_prompt_version(std::string_view role_prompt,
                                                               const agent_contracts::SubagentCapability& capability,
                                                               const std::optional<std::string>& detected_version) {
  if (!role_prompt.empty() || !capability.empty_prompt_minimum_version) return {};
  const auto unsupported = std::unexpected(base::Error(std::string(subagent_empty_prompt_version_unsupported_code)));
  if (!detected_version) return unsupported;
  for (std::string_view word : words_of(*detected_version)) {
    auto detected = version_of(word);
    if (!detected) continue;
    auto minimum = version_of(*capability.empty_prompt_minimum_version);
    if (!minimum) return {};
    auto order = base::precedence(*detected, *minimum);
    // Precedence ignores build identifiers: 1.2.0+3 and 1.2.0+5 tie there, and this step puts the
    // first below the second.
    if (order == 0) order = build_order(detected->build, minimum->build);
    if (order < 0) return unsupported;
    return {};
  }
  return unsupported;
}

}  // namespace orvane::subagents
