#pragma once
// The file system the providers' scans, reads and git cache go through. Providers are built with
// no file system of their own, so this is the real one.

#include <expected>
#include <system_error>

#include "orvane/base/file_system.hpp"
#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers::detail {

inline const base::FileSystem& files() { return *base::real_file_system(); }

// A failed call of the file system as an `Io` failure.
inline std::unexpected<SourceAccessError> io_failure(const std::error_code& error) {
  return std::unexpected(SourceAccessError::io(error));
}

}  // namespace orvane::source_providers::detail
