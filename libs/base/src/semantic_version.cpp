/*
 * Parses version text into numbers and identifiers, writes it back as text, and ranks versions.
 * parse_semantic_version cuts off the build part, then the pre-release part, and reads the three
 * numbers from what remains; the first failure ends the parse, and refuse gives each failure the
 * same error code. precedence leaves build metadata out, so two versions can rank equal while
 * to_string gives different texts.
 */
#include "orvane/base/semantic_version.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "ascii.hpp"
#include "orvane/base/try.hpp"

namespace orvane::base {

namespace {

std::unexpected<Error> refuse(std::string message) {
  return std::unexpected(Error(std::string(invalid_version_code), std::move(message)));
}

using detail::is_digit;

bool is_identifier_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part without a leading zero that fits 64 bits.
std::expected<std::uint64_t, Error> read_number(std::string_view digits, std::string_view what) {
  if (digits.empty()) return refuse("empty " + std::string(what) + " in version");
  if (!std::ranges::all_of(digits, is_digit)) {
    return refuse("invalid character in " + std::string(what) + ": " + std::string(digits));
  }
  // "0" alone is a number but "01" is refused, so a value has one spelling and to_string gives it
  // back unchanged.
  if (digits.size() > 1 && digits.front() == '0') {
    return refuse("leading zero in " + std::string(what) + ": " + std::string(digits));
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently. With
    // value 1844674407370955161, a digit 5 gives a limit of 1844674407370955161 and passes as the
    // largest 64-bit number, while a digit 6 gives 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return refuse(std::string(what) + " is too large: " + std::string(digits));
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits at '.' and checks each identifier's characters.
std::expected<std::vector<std::string_view>, Error> split_identifiers(std::string_view text, std::string_view what) {
  // These are views into the caller's text, so they last only as long as it does; the parser
  // copies what it keeps.
  std::vector<std::string_view> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view identifier = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // A leading, trailing or doubled dot leaves an empty piece, as in "a..b". An empty text gives
    // one empty piece, which is how "1.0.0-" is refused.
    if (identifier.empty()) return refuse("empty identifier in " + std::string(what));
    if (!std::ranges::all_of(identifier, is_identifier_character)) {
      return refuse("invalid character in " + std::string(what) + " identifier: " + std::string(identifier));
    }
    identifiers.push_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemanticVersion, Error> parse_semantic_version(std::string_view text) {
  if (text.empty()) return refuse("empty version text");
  SemanticVersion version;

  std::string_view core = text;
  std::string_view pre_release;
  std::string_view build;
  // Whether a part was announced is kept apart from its text, so that an empty part after '-' or
  // '+' still reaches the check that refuses it.
  bool has_pre_release = false;
  bool has_build = false;
  // The plus is looked for first because build metadata may hold hyphens: "1.0.0+a-b" has the
  // build "a-b" and no pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre_release = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre_release = true;
  }

  constexpr std::string_view part_names[] = {"major version", "minor version", "patch version"};
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    const bool last = i == 2;
    // For "1.2" the minor number has no dot after it, so the message asks for the patch version
    // after the minor version.
    if (!last && dot == std::string_view::npos) {
      return refuse("expected " + std::string(part_names[i + 1]) + " after " + std::string(part_names[i]) +
                    " in " + std::string(text));
    }
    if (last && dot != std::string_view::npos) return refuse("unexpected text after patch version in " + std::string(text));
    const std::string_view digits = core.substr(start, last ? core.npos : dot - start);
    ORVANE_TRY(number, read_number(digits, part_names[i]));
    *parts[i] = *number;
    start = dot + 1;
  }

  if (has_pre_release) {
    ORVANE_TRY(identifiers, split_identifiers(pre_release, "pre-release"));
    for (std::string_view identifier : *identifiers) {
      // Only identifiers made of digits alone become numbers and must obey the leading-zero and
      // 64-bit rules: "01" is refused, "01a" is kept as text.
      if (std::ranges::all_of(identifier, is_digit)) {
        ORVANE_TRY(number, read_number(identifier, "numeric pre-release identifier"));
        version.pre_release.emplace_back(*number);
      } else {
        version.pre_release.emplace_back(std::string(identifier));
      }
    }
  }
  if (has_build) {
    ORVANE_TRY(identifiers, split_identifiers(build, "build metadata"));
    // Build identifiers stay text even when they are all digits, so "001" keeps its zeros.
    for (std::string_view identifier : *identifiers) version.build.emplace_back(identifier);
  }
  return version;
}

std::string to_string(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  for (std::size_t i = 0; i < version.pre_release.size(); ++i) {
    text += i == 0 ? "-" : ".";
    const auto& identifier = version.pre_release[i];
    text += std::holds_alternative<std::uint64_t>(identifier) ? std::to_string(std::get<std::uint64_t>(identifier))
                                                               : std::get<std::string>(identifier);
  }
  for (std::size_t i = 0; i < version.build.size(); ++i) text += (i == 0 ? "+" : ".") + version.build[i];
  return text;
}

std::strong_ordering precedence(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
      order != 0) {
    return order;
  }
  // A release ranks above every pre-release of the same numbers.
  if (left.pre_release.empty() || right.pre_release.empty()) {
    // false orders before true, so the side without a pre-release is the greater: 1.0.0 ranks
    // above 1.0.0-rc. Two releases compare equal here.
    return left.pre_release.empty() <=> right.pre_release.empty();
  }
  // variant ordering puts numbers (index 0) below texts and compares texts byte-wise (ASCII).
  return std::lexicographical_compare_three_way(left.pre_release.begin(), left.pre_release.end(),
                                                right.pre_release.begin(), right.pre_release.end());
}

}  // namespace orvane::base
