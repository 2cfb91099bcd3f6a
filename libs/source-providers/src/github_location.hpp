#pragma once
// Remote addresses of git sources: which ones the host hands to git at all, and how a GitHub
// remote maps to its repository's owner and name.
//
// Only three plain forms ever reach git: "https://<host>/<path>", "ssh://git@<host>/<path>" and
// "git@<host>:<path>". Everything else is refused before any process starts, among it the
// "<transport>::<address>" forms (`ext::` runs a command), local paths, "file://", options
// ("-..."), hosts with a port or user name, and paths with "." or ".." parts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers {

// Whether `remote` has one of the three forms, a host of ASCII letters, digits, "-" and "." not
// starting with "-", and a path whose "/"-separated parts are non-empty, not "." or "..", and of
// ASCII letters, digits, "-", "." and "_".
bool valid_git_remote(std::string_view remote);

// Host and path of a remote by its form, unchecked: after "https://" or "ssh://git@" split at
// the first "/", after "git@" at the first ":". Nothing for any other text.
std::optional<std::pair<std::string_view, std::string_view>> split_git_remote(std::string_view remote);

struct GithubLocation {
  std::string owner;  // ASCII-lowercased
  std::string name;   // without a final ".git", ASCII-lowercased
  friend bool operator==(const GithubLocation&, const GithubLocation&) = default;
};

// "https://<github host>/", "git@<github host>:" or "ssh://git@<github host>/" (compared
// case-sensitively), then exactly "owner/name" with an optional ".git". Refusals are
// `InvalidInput` with the location itself as message.
std::expected<GithubLocation, SourceAccessError> parse_github_location(std::string_view location);

// "https://<github host>/<owner>/<name>" of a parsed location.
std::string github_web_address(const GithubLocation& location);

}  // namespace orvane::source_providers
