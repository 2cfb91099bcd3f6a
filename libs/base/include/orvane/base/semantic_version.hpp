#pragma once
// Semantic Versioning 2.0.0 versions: MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// optional build metadata after "+". Parsing takes the whole text and nothing else (no "v"
// prefix, no surrounding white space). Failures carry the code "invalid_version" and a message
// that says what is wrong and where.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/error.hpp"

namespace orvane::base {

inline constexpr std::string_view invalid_version_code = "invalid_version";

struct SemanticVersion {
  // A pre-release identifier: a number (no leading zero) or an alphanumeric text.
  using Identifier = std::variant<std::uint64_t, std::string>;

  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre_release;
  std::vector<std::string> build;

  // Equality compares every part, build metadata included; ordering is `precedence`.
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

std::expected<SemanticVersion, Error> parse_semantic_version(std::string_view text);

// The version's canonical text (what parsing it read).
std::string to_string(const SemanticVersion& version);

// Precedence as the standard defines it: numbers first, then a pre-release ranks below the
// release, identifiers compared one by one (numbers below texts); build metadata is ignored.
std::strong_ordering precedence(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace orvane::base
