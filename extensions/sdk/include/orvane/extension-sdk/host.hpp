#pragma once
// What an agent guest may ask of the machine: the host interface `orvane:extension/host@1.0.0`
// as C++. The host decides, per call, what each request may see (the running operation, the
// extension's permissions and its read roots); a guest reaches files only through this class.
//
// Every refusal is a value, never an exception. Error texts are what the interface carries: a
// snake_case code ("permission_denied", "path_not_absolute", "path_outside_grant",
// "file_too_large", "invalid_query", "unreadable", "incompatible", "result_too_large") or the
// operating system's text of an error. One `Host` serves one call, on one thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/text_error.hpp"

namespace orvane::extension_sdk {

enum class PathKind : std::uint8_t { File, Directory, Missing, Denied };

// "file", "directory", "missing", "denied".
std::string_view to_text(PathKind kind);

// A refusal of the host: one of the snake_case codes listed above, or the operating system's text of
// an error (whose code is "unreadable").
struct HostErrorTag {
  static constexpr std::string_view fallback_code = "unreadable";
};
using HostError = base::TextError<HostErrorTag>;

class Host {
public:
  virtual ~Host() = default;

  // Denied only when the running operation may not look at paths at all; a path outside every
  // granted root is Missing.
  virtual PathKind path_kind(std::string_view path) = 0;
  // The path with links resolved, when it lies under a granted root.
  virtual std::optional<std::string> canonical_path(std::string_view path) = 0;
  virtual std::expected<std::vector<std::uint8_t>, HostError> read_file(std::string_view path) = 0;
  // Entry names (not paths), sorted by bytes.
  virtual std::expected<std::vector<std::string>, HostError> list_directory(std::string_view path) = 0;
  // One read-only SELECT against an SQLite file; the first column of each row, as text.
  virtual std::expected<std::vector<std::string>, HostError> query_sqlite(std::string_view path,
                                                                          std::string_view query) = 0;
  // "linux" here; a guest joins paths with Windows rules only when this says "windows".
  virtual std::string platform() = 0;
  // The first regular file of that name on the host's own PATH.
  virtual std::optional<std::string> resolve_cli(std::string_view program) = 0;
};

}  // namespace orvane::extension_sdk
