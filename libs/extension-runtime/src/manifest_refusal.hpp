#pragma once
// The failure of a manifest that breaks one of its rules.

#include <expected>
#include <string>
#include <utility>

#include "orvane/extension-runtime/package_error.hpp"

namespace orvane::extension_runtime {

inline std::unexpected<PackageError> refuse_manifest(std::string message) {
  return std::unexpected(PackageError::invalid_manifest(std::move(message)));
}

}  // namespace orvane::extension_runtime
