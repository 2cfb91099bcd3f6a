#pragma once
// The host side of `orvane:source-provider/host@1.0.0`: what one call of a source extension may
// see. Only paths under the extension's file roots, and only when file access is on for the call;
// paths are canonicalised (links resolved) and compared by whole components. Only regular files
// are read (opened without blocking, checked with fstat). Refusals are values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-sdk/host.hpp"

namespace orvane::extension_runtime {

struct SourceHostLimits {
  std::size_t max_file_bytes = 16'777'216;
  std::size_t max_listing_entries = 10'000;
};

class SourceHostState {
public:
  SourceHostState(std::vector<std::filesystem::path> file_roots, bool file_access, SourceHostLimits limits = {});

  // "permission_denied", "path_not_absolute", "source_io" or "path_outside_grant"; else the
  // canonical path.
  std::expected<std::filesystem::path, ExtensionRuntimeError> checked_path(std::string_view path) const;

  extension_sdk::PathKind path_kind(std::string_view path) const;
  std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> read_file(std::string_view path) const;
  // Names that are valid UTF-8, sorted by bytes.
  std::expected<std::vector<std::string>, ExtensionRuntimeError> list_directory(std::string_view path) const;

private:
  std::vector<std::filesystem::path> file_roots_;
  bool file_access_;
  SourceHostLimits limits_;
};

}  // namespace orvane::extension_runtime
