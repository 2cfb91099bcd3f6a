#pragma once
// Small text and path helpers of the source providers: UTF-8 checks, escaped display of raw
// path bytes, and component-wise path comparison.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "orvane/base/path_parts.hpp"
#include "orvane/base/resolved_path.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::source_providers::detail {

using base::is_valid_utf8;

// The canonical form of an existing path; the path as given when it cannot be resolved.
inline std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  return base::resolved_path(*base::real_file_system(), path).value_or(path);
}

// Printable ASCII stays; tab, CR, LF, quotes and backslash get backslash escapes; every other
// byte becomes "\xNN" (lowercase hex).
std::string escape_ascii(std::string_view bytes);
// Unicode lowercase mapping of every code point (the text must be UTF-8).
std::string lowercase(std::string_view text);

// The parts of a path below a source's folder, as a member or a content path names them: empty
// parts are skipped and "." parts after the first dropped; none for a path that starts with "/",
// whose first part is ".", or that holds a "\\" or a ".." part. An empty path has no parts.
std::optional<std::vector<std::string_view>> source_relative_parts(std::string_view path);

// `path` equals `base` or lies below it, by components (`base::lexical_components`).
bool path_within(std::string_view path, std::string_view base);
bool same_path(std::string_view left, std::string_view right);

}  // namespace orvane::source_providers::detail
