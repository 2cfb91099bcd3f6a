#pragma once
// Absolute http and https addresses, parsed and written the way browsers do: the scheme and host
// in lower case, the scheme's default port dropped, "." and ".." path segments resolved, bytes
// outside ASCII in the path, query and fragment percent-encoded. A host that is not ASCII
// (after percent-decoding) is refused rather than converted, so an address can never name a
// look-alike host. Text with white space or control characters is refused. A `Url` is a plain
// value; two addresses are the same address when their `text()` is equal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"

namespace orvane::host_services {

// Every refusal has this code; the message says what was wrong.
inline constexpr std::string_view url_invalid_code = "url_invalid";

class Url {
public:
  static std::expected<Url, base::Error> parse(std::string_view text);

  // The address that `reference` (absolute, or relative such as "en/account/" or "?a=1") names
  // when read against this one.
  std::expected<Url, base::Error> resolve(std::string_view reference) const;

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // Absent when the address uses its scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // Empty when absent.
  const std::string& username() const { return username_; }
  const std::optional<std::string>& password() const { return password_; }
  // Always starts with "/".
  const std::string& path() const { return path_; }
  // Without the "?"; present but empty for "https://host/?".
  const std::optional<std::string>& query() const { return query_; }
  // Without the "#"; present but empty for "https://host/#".
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The whole address.
  std::string text() const;
  // Scheme, "://", host and a non-default port: "https://example.com:8443".
  std::string origin() const;

  // Appends name=value to the query, both form-urlencoded.
  void append_query_pair(std::string_view name, std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.text() == b.text(); }

private:
  friend class UrlBuilder;
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::optional<std::string> password_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%XX".
std::string form_urlencode(std::string_view text);
// The name/value pairs of a query (without its "?"): split at "&", then at the first "=";
// "+" reads as a space and "%XX" as its byte (a "%" not followed by two hex digits stays).
std::vector<std::pair<std::string, std::string>> form_urlencoded_pairs(std::string_view query);

}  // namespace orvane::host_services
