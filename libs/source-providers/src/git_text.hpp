#pragma once
// Small checks of git texts: output bytes as text, the decimal numbers of listings and batch
// headers, saved revisions and large-file pointers.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers::detail {

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An unsigned 64-bit decimal number with an optional leading "+"; nothing on any other text.
std::optional<std::uint64_t> parse_git_decimal(std::string_view field);

// A saved revision is exactly 40 or 64 hex digits; otherwise `UnsafeContent` "saved source
// revision is not a Commit".
std::expected<void, SourceAccessError> check_saved_revision(std::string_view revision);

// Content that begins with the version line of a large-file (LFS) pointer file.
inline bool is_lfs_pointer(std::span<const std::uint8_t> content) {
  return as_text(content).starts_with("version https://git-lfs.github.com/spec/v1");
}

}  // namespace orvane::source_providers::detail
