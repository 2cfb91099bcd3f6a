/*
 * Takes remote addresses apart by prefix and first separator, then holds each piece to a small
 * ASCII alphabet. valid_git_remote accepts any host in the three forms, splitting with
 * split_git_remote and then testing both halves; parse_github_location matches the GitHub prefixes
 * itself and keeps owner and name in lower case. github_web_address joins those two again without
 * checks, so it relies on a parsed location.
 */
#include "github_location.hpp"

#include <optional>
#include <utility>

#include "orvane/base/build_settings.hpp"
#include "orvane/base/path_parts.hpp"

namespace orvane::source_providers {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_path_part(std::string_view part) {
  if (!base::is_plain_name(part)) return false;
  for (const char c : part) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

bool valid_path(std::string_view path) {
  // The text after the last slash is checked too, so "a/" and "a//b" each yield an empty part to
  // test.
  for (;;) {
    const std::size_t slash = path.find('/');
    if (!valid_path_part(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool valid_host(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  for (const char c : host) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_git_remote(std::string_view remote) {
  const auto split_at = [](std::string_view rest, char separator) -> std::optional<std::pair<std::string_view, std::string_view>> {
    const std::size_t at = rest.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{rest.substr(0, at), rest.substr(at + 1)};
  };
  if (remote.starts_with("https://")) return split_at(remote.substr(8), '/');
  if (remote.starts_with("ssh://git@")) return split_at(remote.substr(10), '/');
  if (remote.starts_with("git@")) return split_at(remote.substr(4), ':');
  return std::nullopt;
}

bool valid_git_remote(std::string_view remote) {
  const auto parts = split_git_remote(remote);
  return parts && valid_host(parts->first) && valid_path(parts->second);
}

std::expected<GithubLocation, SourceAccessError> parse_github_location(std::string_view location) {
  const auto refused = [&] { return std::unexpected(SourceAccessError::invalid_input(std::string(location))); };
  const std::string host(base::github_host);
  std::string_view rest;
  for (const std::string& prefix : {"https://" + host + "/", "git@" + host + ":", "ssh://git@" + host + "/"}) {
    if (location.starts_with(prefix)) {
      rest = location.substr(prefix.size());
      break;
    }
  }
  // A matched prefix leaves a view into location, non-null even when nothing follows it, so null
  // data means that no prefix matched.
  if (rest.data() == nullptr) return refused();
  // Takes off one suffix only: "o/r.git.git" names the repository "r.git".
  if (rest.size() >= 4 && rest.ends_with(".git")) rest.remove_suffix(4);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return refused();
  const std::string_view owner = rest.substr(0, slash);
  const std::string_view name = rest.substr(slash + 1);
  if (!valid_path_part(owner) || !valid_path_part(name)) return refused();  // a second "/" fails the name
  // Lowercasing makes addresses that differ only in letter case compare equal.
  return GithubLocation{ascii_lower(owner), ascii_lower(name)};
}

std::string github_web_address(const GithubLocation& location) {
  return "https://" + std::string(base::github_host) + "/" + location.owner + "/" + location.name;
}

}  // namespace orvane::source_providers
