#pragma once
// One record of `git ls-tree -z` output, "<mode> <type> <id>\t<path>", or in the long form (`-l`)
// "<mode> <type> <id> <padded size>\t<path>", where a folder's size is "-". Only the fields are
// taken apart here: what they must hold is the reader's to check.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace orvane::host_services::snapshot_git {

// The next record of a NUL-separated listing, taken off its front.
inline std::string_view take_record(std::string_view& listing) {
  const std::size_t end = listing.find('\0');
  const std::string_view record = listing.substr(0, end);
  listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
  return record;
}

struct ListingFields {
  std::string_view mode;
  std::string_view type;
  std::string_view id;
  // Still padded; empty in the short form.
  std::string_view size;
};

// The fields before a record's tab; none when there are not as many as the form gives.
inline std::optional<ListingFields> listing_fields(std::string_view meta, bool long_form) {
  const std::size_t first = meta.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : meta.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::size_t third = meta.find(' ', second + 1);
  if (long_form == (third == std::string_view::npos)) return std::nullopt;
  return ListingFields{meta.substr(0, first), meta.substr(first + 1, second - first - 1),
                       meta.substr(second + 1, third == std::string_view::npos ? third : third - second - 1),
                       third == std::string_view::npos ? std::string_view() : meta.substr(third + 1)};
}

// A long listing's size field without its padding.
inline std::string_view unpadded(std::string_view padded) {
  return padded.substr(std::min(padded.find_first_not_of(' '), padded.size()));
}

// The size a long listing gives a file: decimal digits after the padding; none otherwise.
inline std::optional<std::uint64_t> listed_decimal(std::string_view padded) {
  const std::string_view digits = unpadded(padded);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace orvane::host_services::snapshot_git
