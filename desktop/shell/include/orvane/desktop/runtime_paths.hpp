#pragma once
// Where the desktop's runtime keeps its data and which home it serves. Normally the product's
// data directory and the user's home; when ORVANE_DESKTOP_ACCEPTANCE is set (to anything, also
// empty) the two acceptance variables, which must both be absolute paths.

#include <expected>
#include <filesystem>
#include <string>

#include "orvane/bootstrap/product.hpp"
#include "orvane/desktop/shell_error.hpp"

namespace orvane::desktop {

struct RuntimePaths {
  std::filesystem::path data_directory;
  std::filesystem::path home_directory;
};

// The failure is the set-up message ("acceptance home directory is missing", ...).
std::expected<RuntimePaths, ShellError> runtime_paths(const bootstrap::EnvironmentLookup& environment);

}  // namespace orvane::desktop
